/*
 * Picks the discovered receiver to connect to by comparing each host's discovery tag with our own,
 * and records why with a reason that renders as a fixed sentence. choose produces a
 * DiscoveryChoice. retarget turns that choice into a new configured target, or nothing when the
 * current target already names the chosen host.
 */
#include "discovery/discovery_match.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "discovery/discovery_tag.h"

namespace tessavane {

namespace {

// Converts both texts from UTF-8 and compares them with default Unicode case folding, so
// "[FE80::1]:9" equals "[fe80::1]:9".
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    auto unicode = [](std::string_view s) {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    };
    return unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace

std::string DiscoveryReason::sentence() const {
    switch (kind) {
        case Case::tagMatched: return "the tag matched: " + target;
        case Case::onlyStrangers:
            return std::to_string(count) + " Tessavane visible on this network, none of them ours";
        case Case::notSearching: return "the network search is not running";
        case Case::noKeyOfOurOwn:
            return "this computer is not paired with any PC yet \u2014 it needs the short code from the PC screen";
        case Case::networkEmpty: return "no Tessavane is visible on this network";
    }
    // Reached only for a kind outside the listed cases, and gives an empty sentence.
    return {};
}

DiscoveryChoice DiscoveryMatch::choose(const std::optional<std::string>& ownTag, const std::vector<DiscoveredHost>& hosts) {
    // Without a well-formed tag of our own no host can match, so the verdict is unpaired whatever
    // the network shows.
    if (!DiscoveryTag::isWellFormed(ownTag)) {
        return {DiscoveryVerdict::unpaired, std::nullopt, DiscoveryReason::noKeyOfOurOwn()};
    }
    for (const DiscoveredHost& host : hosts) {
        // The first host in list order with our tag and a resolved address wins. A matching host
        // that is still unresolved is passed over.
        if (DiscoveryTag::same(ownTag, host.tag) && !host.address.empty()) {
            return {DiscoveryVerdict::connect, host, DiscoveryReason::tagMatched(host.target())};
        }
    }
    if (hosts.empty()) return {DiscoveryVerdict::noMatch, std::nullopt, DiscoveryReason::networkEmpty()};
    // Every listed host is counted, including one that matched but had no address. For example,
    // three hosts with one of ours unresolved report 3.
    return {DiscoveryVerdict::noMatch, std::nullopt, DiscoveryReason::onlyStrangers(static_cast<std::int64_t>(hosts.size()))};
}

std::optional<std::string> DiscoveryMatch::retarget(const std::optional<std::string>& current, const DiscoveryChoice& choice) {
    // Only a connect verdict that carries a host can move the target. An unresolved host gives an
    // empty target and likewise keeps the current one.
    if (choice.verdict != DiscoveryVerdict::connect || !choice.host) return std::nullopt;
    std::string target = choice.host->target();
    if (target.empty()) return std::nullopt;
    std::string_view now = current ? std::string_view(*current) : std::string_view();
    while (!now.empty() && (now.front() == ' ' || now.front() == '\t')) now.remove_prefix(1);
    while (!now.empty() && (now.back() == ' ' || now.back() == '\t')) now.remove_suffix(1);
    // Spaces and tabs at both ends of the current value are ignored, and so is letter case, so "
    // [FE80::1]:9\t" keeps a target of "[fe80::1]:9". An absent current value compares as empty
    // and therefore yields the new target.
    if (equalIgnoringCase(now, target)) return std::nullopt;
    return target;
}

}  // namespace tessavane
