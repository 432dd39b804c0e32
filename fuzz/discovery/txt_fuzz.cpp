// TXT records as they arrive from the network: one raw entry per line. A parsed
// host reads back the same after a receiver renders it, and its name is UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "discovery/discovery_match.h"
#include "discovery/discovery_tag.h"
#include "discovery/discovery_txt.h"

namespace {
void check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessavane;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> entries;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto nl = text.find('\n', at);
        entries.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    auto host = DiscoveryTxt::parse(entries, "id", "fallback");
    if (!host) return 0;
    check(host->port != 0 && host->version >= 0 && !host->name.empty());
    check(!host->tag || DiscoveryTag::isWellFormed(host->tag));
    check(host->name == "fallback" || (host->name.size() <= DiscoveryTxt::maxNameBytes && isValidUtf8(host->name)));

    // What a receiver renders from the host reads back to the same host.
    auto again = DiscoveryTxt::parse(DiscoveryTxt::render(host->version, host->port, host->name, host->tag), "id", "fallback");
    check(again.has_value());
    check(again->port == host->port && again->version == host->version && again->tag == host->tag);
    check(again->name == host->name);

    host->address = "10.0.0.1";
    DiscoveryMatch::choose(host->tag, {*host});
    return 0;
}
