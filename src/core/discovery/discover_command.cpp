/*
 * Prints the discover report. It reads the search length from the arguments and runs one timed
 * scan, using the injected scan when given and the live browser otherwise. It lists each host with
 * how its tag relates to this computer's, then prints the match verdict and whether the configured
 * address would move. Nothing is written back, and the function always returns 0.
 */
#include "core/discovery/discover_command.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <ostream>

#include "core/discovery/discovery_browser.h"
#include "discovery/discovery_match.h"
#include "discovery/discovery_tag.h"

namespace tessavane {

double discoverSeconds(const std::vector<std::string>& rest) {
    constexpr double fallback = 4;
    auto flag = std::find(rest.begin(), rest.end(), "--seconds");
    // A missing flag, or a flag with nothing after it, falls back to 4 seconds.
    if (flag == rest.end() || std::next(flag) == rest.end()) return fallback;
    const std::string& text = *std::next(flag);
    // strtod would skip leading whitespace on its own, so a leading space is refused here to keep
    // the text a bare number; an empty text also falls back.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return fallback;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed: "2s" stops at 's' and falls back, and "1e999" sets ERANGE
    // and falls back. "2.5" is consumed fully and gives 2.5.
    if (end != text.c_str() + text.size() || errno == ERANGE) return fallback;
    // A search cannot run backwards or for ever.
    if (!std::isfinite(value) || value < 0) return fallback;
    return value;
}

int runDiscover(const std::string& psk, const std::string& target, const std::vector<std::string>& rest, std::ostream& out,
                const DiscoveryScan& scan) {
    auto ownTag = DiscoveryTag::tagForBase64Key(psk);
    out << "tag of this computer: " << (ownTag ? *ownTag : std::string("none \u2014 no key is set, autoconnect is off")) << "\n";
    double seconds = discoverSeconds(rest);
    out << "searching for " << static_cast<long long>(seconds) << " s\u2026\n" << std::flush;

    // An empty std::function means no scan was injected, so the live browser searches for the full
    // time.
    std::vector<DiscoveredHost> hosts = scan ? scan(seconds) : DiscoveryBrowser::scan(seconds);
    if (hosts.empty()) out << "no Tessavane is visible on this network\n";
    for (const DiscoveredHost& host : hosts) {
        std::string where = host.address.empty() ? std::string("address not resolved yet") : host.target();
        out << "  " << host.name << "  " << where << "  v" << host.version << "  tag=" << host.tag.value_or("\u2014");
        // The branch order matters: "someone else's" is reached only when both tags are present
        // and same() rejected them.
        if (DiscoveryTag::same(ownTag, host.tag)) out << "  \u2190 ours";
        else if (!host.tag) out << "  (no tag, not paired with anyone)";
        else if (!ownTag) out << "  (paired with someone)";
        else out << "  (someone else's)";
        out << "\n";
    }

    auto choice = DiscoveryMatch::choose(ownTag, hosts);
    out << "\nverdict: " << choice.reason.sentence() << "\n";
    // retarget gives a value only when the address would move; otherwise the "already right" line
    // appears only when the choice says to connect, and nothing more is printed.
    if (auto moved = DiscoveryMatch::retarget(target, choice)) {
        out << "the config address would move to " << *moved << " (currently " << (target.empty() ? std::string("unset") : target)
            << ")\n";
    } else if (choice.shouldConnect()) {
        out << "the config address is already right\n";
    }
    out << std::flush;
    return 0;
}

}  // namespace tessavane
