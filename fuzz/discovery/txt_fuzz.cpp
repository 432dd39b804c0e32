// TXT records as they arrive from the network: one raw entry per line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/discovery_match.h"
#include "discovery/discovery_tag.h"
#include "discovery/discovery_txt.h"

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
    if (host) {
        if (host->port == 0 || host->version < 0 || host->name.empty()) std::abort();
        if (host->tag && !DiscoveryTag::isWellFormed(host->tag)) std::abort();
        if (host->name != "fallback" && host->name.size() > DiscoveryTxt::maxNameBytes) std::abort();
        // What a receiver renders from the host reads back to the same fields.
        auto again = DiscoveryTxt::parse(DiscoveryTxt::render(host->version, host->port, host->name, host->tag), "id", "fallback");
        if (!again || again->port != host->port || again->version != host->version || again->tag != host->tag) std::abort();
        host->address = "10.0.0.1";
        DiscoveryMatch::choose(host->tag, {*host});
    }
    return 0;
}
