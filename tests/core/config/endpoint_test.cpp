/*
 * Pins down how endpointParts splits a target text into host and port, how an empty target is
 * refused, and how joinTarget builds text that endpointParts reads back unchanged. When no usable
 * port is given, the cases expect the port 47702.
 */
#include "core/config/endpoint.h"

#include <gtest/gtest.h>

#include "core/config/config_error.h"
#include "text/l.h"

namespace tessavane {
namespace {

TEST(ConfigEndpoint, SplitsTargets) {
    struct Case {
        const char* target;
        const char* host;
        std::uint16_t port;
    };
    // A port must be plain decimal in 0..65535. When it is not (65536, +9000, -1, a leading
    // space), the whole text, colon included, becomes the host with the default port. Inside
    // brackets the host may hold colons. After the closing bracket, anything but a valid :port
    // (for example 5000 with no colon, or 99999) leaves the default port, and [] gives an empty
    // host.
    const Case cases[] = {
        {"192.168.1.20:47702", "192.168.1.20", 47702},
        {"gamingpc:9000", "gamingpc", 9000},
        {"gamingpc", "gamingpc", 47702},
        {"gamingpc:", "gamingpc:", 47702},
        {"gamingpc:70000", "gamingpc:70000", 47702},
        {"gamingpc:65536", "gamingpc:65536", 47702},
        {"gamingpc:65535", "gamingpc", 65535},
        {"gamingpc:0", "gamingpc", 0},
        {"gamingpc:abc", "gamingpc:abc", 47702},
        {"gamingpc: 9000", "gamingpc: 9000", 47702},
        {"gamingpc:+9000", "gamingpc:+9000", 47702},
        {"gamingpc:-1", "gamingpc:-1", 47702},
        {"a:b:c", "a:b:c", 47702},
        {":9000", ":9000", 47702},
        {"::gamingpc:9000", "gamingpc", 9000},
        {"[fe80::1]:5000", "fe80::1", 5000},
        {"[fe80::1]", "fe80::1", 47702},
        {"[fe80::1]:", "fe80::1", 47702},
        {"[fe80::1]:abc", "fe80::1", 47702},
        {"[fe80::1]:99999", "fe80::1", 47702},
        {"[fe80::1]5000", "fe80::1", 47702},
        {"[::1]:65535", "::1", 65535},
        {"[]:5000", "", 5000},
        {"fe80::1", "fe80", 1},
        {"[fe80::1", "[fe80", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(endpointParts(c.target), (Endpoint{c.host, c.port}));
    }
}

TEST(ConfigEndpoint, EmptyTargetIsMissing) {
    try {
        endpointParts("");
        FAIL() << "no error";
    } catch (const ConfigError& e) {
        // Of all the targets in these tests, only the empty text is refused, and it is refused
        // with this specific kind.
        EXPECT_EQ(e.kind(), ConfigError::Kind::missingTarget);
        EXPECT_EQ(std::string(e.what()), L::t("config.error.noAddress"));
    }
}

TEST(ConfigEndpoint, JoinedTargetsReadBack) {
    struct Case {
        const char* host;
        std::uint16_t port;
        const char* target;
    };
    // Hosts containing a colon, including an IPv6 address with a %eth0 zone, are bracketed so the
    // port colon cannot be confused with theirs. Other hosts are joined plainly, and port 0 is
    // written as-is.
    const Case cases[] = {
        {"fe80::1", 47702, "[fe80::1]:47702"},
        {"fe80::1%eth0", 5000, "[fe80::1%eth0]:5000"},
        {"::1", 0, "[::1]:0"},
        {"192.168.1.20", 9000, "192.168.1.20:9000"},
        {"gamingpc.local", 65535, "gamingpc.local:65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(joinTarget(c.host, c.port), c.target);
        EXPECT_EQ(endpointParts(joinTarget(c.host, c.port)), (Endpoint{c.host, c.port}));
    }
}

}  // namespace
}  // namespace tessavane
