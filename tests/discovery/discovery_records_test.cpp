/*
 * Checks the discovery records end to end. DiscoveryTag turns a 32-byte key into a 22-character
 * tag. DiscoveryTxt reads the v, port, name and tag entries of a TXT record into a DiscoveredHost
 * and writes them back. DiscoveryMatch compares each host's tag with our own to choose one, and
 * decides whether the current target must change. Parse and render are checked as a pair, so
 * whatever render writes reads back as the same host. Most tests are tables of cases whose
 * failures print the input that broke.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/host_port.h"
#include "core/config/endpoint.h"
#include "crypto/crypto.h"
#include "discovery/discovered_host.h"
#include "discovery/discovery_match.h"
#include "discovery/discovery_tag.h"
#include "discovery/discovery_txt.h"

namespace tessavane {
namespace {

// Key 00 01 … 1F; expected tag from Python: base64url(sha256(b"tessavane-discovery-v1" + key)[:16]).
const std::string kKeyBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// Sixteen tag bytes give 22 base64url characters with no padding, the length every well-formed tag
// must have.
const std::string kKeyTag = "5E_iTM-YRrQCCf2tuTZdrA";

// The raw-key overload and the text overload must give the same tag. The text form is trimmed of
// spaces, tabs and line ends, and must hold exactly 32 bytes once decoded. So keys of 31 or 33
// bytes give no tag, as do a missing key, empty text and text that is not base64.
TEST(DiscoveryTag, KnownAnswerAndKeyTexts) {
    Bytes key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(DiscoveryTag::tag(key), kKeyTag);

    struct Case { std::optional<std::string> key; std::optional<std::string> tag; };
    std::vector<Case> cases = {
        {kKeyBase64, kKeyTag},
        {kKeyBase64 + "\n", kKeyTag},
        {"  \t" + kKeyBase64 + "\r\n", kKeyTag},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"not base64 at all!", std::nullopt},
        {crypto::base64Encode(Bytes(31, 7)), std::nullopt},
        {crypto::base64Encode(Bytes(33, 7)), std::nullopt},
        {kKeyBase64.substr(0, 43), std::nullopt},  // padding missing
    };
    for (const auto& c : cases) EXPECT_EQ(DiscoveryTag::tagForBase64Key(c.key), c.tag) << c.key.value_or("<none>");
}

TEST(DiscoveryTag, WellFormedAndSame) {
    // A tag is well formed only at exactly 22 characters drawn from A–Z, a–z, 0–9, '-' and '_'.
    // The bad list tries 21 and 23 characters, the base64 characters '+', '/' and '=', a space,
    // and 22 bytes of which two lie outside that alphabet.
    std::string good = "abcdefghijKLMNOPQR-_09";
    ASSERT_EQ(good.size(), 22u);
    EXPECT_TRUE(DiscoveryTag::isWellFormed(good));
    for (std::string bad : std::vector<std::string>{good.substr(0, 21), good + "x", "abcdefghijKLMNOPQR+_09", "abcdefghijKLMNOPQR/_09",
                            "abcdefghijKLMNOPQR=_09", "abcdefghijKLMNOPQR _09", "abcdefghijKLMNOPQ\xc3\xa9_0"}) {
        EXPECT_FALSE(DiscoveryTag::isWellFormed(bad)) << bad;
    }
    EXPECT_FALSE(DiscoveryTag::isWellFormed(std::nullopt));
    EXPECT_TRUE(DiscoveryTag::same(good, good));
    std::string upper = good;
    upper[0] = 'A';
    EXPECT_FALSE(DiscoveryTag::same(good, upper));
    // same() compares exactly, letter case included, and answers false whenever either side is
    // missing or malformed. So two absent tags, or two equal short strings, never count as a
    // match.
    EXPECT_FALSE(DiscoveryTag::same(std::nullopt, std::nullopt));
    EXPECT_FALSE(DiscoveryTag::same("short", "short"));
}

TEST(DiscoveryTxt, VersionAndPortMustBeStrictIntegers) {
    struct Case { std::string v; std::string port; bool accepted; std::int64_t version; std::uint16_t portValue; };
    // v becomes a signed 64-bit version and port a value in 1..65535, both from plain ASCII digits
    // only. Leading zeros are allowed, while signs, spaces, decimals, non-ASCII digits and empty
    // text are refused. Values past the range are refused rather than wrapped, as INT64_MAX + 1
    // and 2^64 + 1 show.
    std::vector<Case> cases = {
        {"1", "47702", true, 1, 47702},
        {"007", "80", true, 7, 80},
        {"0", "65535", true, 0, 65535},
        {"9223372036854775807", "1", true, INT64_MAX, 1},
        {"9223372036854775808", "1", false, 0, 0},
        {"18446744073709551617", "1", false, 0, 0},
        {"1", "18446744073709551617", false, 0, 0},  // would wrap to port 1
        {"", "80", false, 0, 0},
        {"-1", "80", false, 0, 0},
        {"+1", "80", false, 0, 0},
        {"1.0", "80", false, 0, 0},
        {"\xd9\xa1", "80", false, 0, 0},  // Arabic-Indic one
        {"1", "0", false, 0, 0},
        {"1", "65536", false, 0, 0},
        {"1", " 80", false, 0, 0},
        {"1", "80x", false, 0, 0},
        {"1", "", false, 0, 0},
    };
    for (const auto& c : cases) {
        auto host = DiscoveryTxt::parse(std::map<std::string, std::string>{{"v", c.v}, {"port", c.port}}, "svc", "Svc");
        // The ASSERT ends the test at the first wrong verdict, so the field checks below only ever
        // see hosts that were meant to be accepted.
        ASSERT_EQ(host.has_value(), c.accepted) << "v=" << c.v << " port=" << c.port;
        if (host) {
            EXPECT_EQ(host->version, c.version);
            EXPECT_EQ(host->port, c.portValue);
        }
    }
    // Both v and port are required; a record missing either one is refused whole.
    EXPECT_FALSE(DiscoveryTxt::parse(std::map<std::string, std::string>{{"port", "80"}}, "svc", "Svc"));
    EXPECT_FALSE(DiscoveryTxt::parse(std::map<std::string, std::string>{{"v", "1"}}, "svc", "Svc"));
}

TEST(DiscoveryTxt, TagAndNameRules) {
    // emplace leaves a key the case already set alone, so each case is a valid record apart from
    // the entry it tests.
    auto parse = [](std::map<std::string, std::string> txt) {
        txt.emplace("v", "1");
        txt.emplace("port", "47702");
        return DiscoveryTxt::parse(txt, "Instance Name", "Fallback");
    };
    std::string tag22(22, 'a');
    EXPECT_EQ(parse({{"tag", tag22}})->tag, tag22);
    // A malformed tag does not refuse the host: it is kept with no tag, so it can never match our
    // own.
    for (std::string bad : std::vector<std::string>{std::string(21, 'a'), std::string(23, 'a'), std::string(21, 'a') + "+", std::string(21, 'a') + "/",
                            std::string(21, 'a') + "="}) {
        auto host = parse({{"tag", bad}});
        ASSERT_TRUE(host) << bad;
        EXPECT_EQ(host->tag, std::nullopt) << bad;
    }

    // The advertised name is trimmed of surrounding whitespace and unknown keys are ignored. The
    // id comes from the instance-name argument, and parse leaves the address empty.
    auto host = parse({{"name", "  Living Room PC \n"}, {"other", "ignored"}});
    EXPECT_EQ(host->name, "Living Room PC");
    EXPECT_EQ(host->id, "Instance Name");
    EXPECT_EQ(host->address, "");
    // A name that is only whitespace, or no name at all, falls back to the last argument.
    EXPECT_EQ(parse({{"name", "    "}})->name, "Fallback");
    EXPECT_EQ(parse({})->name, "Fallback");
    EXPECT_EQ(DiscoveryTxt::parse(std::map<std::string, std::string>{{"v", "1"}, {"port", "1"}, {"name", " "}}, "id", " keep ")->name,
              " keep ");  // the fallback is used unchanged

    // The PC chooses both names: neither may break a line of the log or of the discover report.
    EXPECT_EQ(parse({{"name", "Den\n  ok\r\x1b[1A\u2028x\u202Eyz"}})->name, "Den   ok  [1A x yz");
    // The fallback gets the same replacement, though not the trimming: the newline and the
    // separator after it become two spaces.
    EXPECT_EQ(DiscoveryTxt::parse(std::map<std::string, std::string>{{"v", "1"}, {"port", "1"}}, "id", "Den\n\u2029PC")->name,
              "Den  PC");
}

TEST(DiscoveryTxt, LongNamesAreCutAtCharacterBoundaries) {
    // 100 × "é" written as e + combining acute (3 bytes each): a cut must not split the pair.
    std::string combining;
    for (int i = 0; i < 100; ++i) combining += "e\xcc\x81";
    // The 250-byte cut keeps a letter with its combining mark. 83 pairs fill 249 bytes, and a
    // 250th byte would be the "e" of the 84th without its accent, so it is left out.
    std::string cut = DiscoveryTxt::trimName(combining);
    EXPECT_EQ(cut.size(), 249u);  // 83 whole characters
    EXPECT_EQ(cut, combining.substr(0, 249));

    // 75 × a 4-byte emoji = 300 bytes.
    std::string emoji;
    for (int i = 0; i < 75; ++i) emoji += "\xf0\x9f\x8e\xae";
    // 62 emoji fill 248 bytes; a 63rd would need 252, past the 250-byte limit.
    EXPECT_EQ(DiscoveryTxt::trimName(emoji), emoji.substr(0, 248));

    std::string ascii(300, 'x');
    // Pure ASCII is cut at exactly 250 bytes, and a name of exactly 250 is kept whole.
    EXPECT_EQ(DiscoveryTxt::trimName(ascii), std::string(250, 'x'));
    EXPECT_EQ(DiscoveryTxt::trimName(std::string(250, 'y')), std::string(250, 'y'));
}

TEST(DiscoveryTxt, NamesReadBackAsTheyAreWritten) {
    // Cut at 250 bytes, this name would end in a space that a second reading trims.
    const std::string spaced = std::string(249, 'x') + " yy";
    // trimName trims again after cutting. So the stored name is already the 249 x's, and render
    // cannot write a name that parses differently.
    EXPECT_EQ(DiscoveryTxt::trimName(spaced), std::string(249, 'x'));
    auto host = DiscoveryTxt::parse(std::vector<std::string>{"v=1", "port=80", "name=" + spaced}, "svc", "fb");
    ASSERT_TRUE(host);
    auto again = DiscoveryTxt::parse(DiscoveryTxt::render(host->version, host->port, host->name, host->tag), "svc", "fb");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name, host->name);

    // A name that is not UTF-8 is no name.
    for (std::string bad : {std::string("PC\xff"), std::string("\xc3"), std::string("a\xed\xa0\x80")}) {
        auto unnamed = DiscoveryTxt::parse(std::vector<std::string>{"v=1", "port=80", "name=" + bad}, "svc", "fb");
        ASSERT_TRUE(unnamed);
        EXPECT_EQ(unnamed->name, "fb");
    }
}

TEST(DiscoveryTxt, RawEntries) {
    std::string tag22(22, 'T');
    // Entries without '=' and those with an empty key are skipped. Each entry splits at its first
    // '=', so the name keeps "a=b=c", and later copies of v and port are ignored.
    auto host = DiscoveryTxt::parse(
        std::vector<std::string>{"noequals", "=orphan", "v=2", "port=1234", "v=9", "name=a=b=c", "tag=" + tag22, "port=1"},
        "svc", "fb");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->version, 2);  // first occurrence wins
    EXPECT_EQ(host->port, 1234);
    EXPECT_EQ(host->name, "a=b=c");
    EXPECT_EQ(host->tag, tag22);
    // An empty value counts as present but is no integer, so "v=" refuses the record, while an
    // empty name only falls back.
    EXPECT_FALSE(DiscoveryTxt::parse(std::vector<std::string>{"v=", "port=80"}, "svc", "fb"));
    EXPECT_EQ(DiscoveryTxt::parse(std::vector<std::string>{"v=1", "port=80", "name="}, "svc", "fb")->name, "fb");
}

TEST(DiscoveryTxt, RenderWritesWhatParseReads) {
    std::string tag22 = kKeyTag;
    // render writes the entries in the order v, port, name, tag, trimming the name just as parse
    // does.
    auto entries = DiscoveryTxt::render(1, 47702, "  Desk PC ", tag22);
    EXPECT_EQ(entries, (std::vector<std::string>{"v=1", "port=47702", "name=Desk PC", "tag=" + tag22}));
    auto host = DiscoveryTxt::parse(entries, "id", "fb");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->name, "Desk PC");
    EXPECT_EQ(host->tag, tag22);

    // A malformed or missing tag is left out entirely, so only the other three entries are
    // written.
    EXPECT_EQ(DiscoveryTxt::render(3, 1, "x", "bad+tag").size(), 3u);
    EXPECT_EQ(DiscoveryTxt::render(3, 1, "x", std::nullopt).size(), 3u);
    // The name is cut to the same 250 bytes on the way out.
    EXPECT_EQ(DiscoveryTxt::render(1, 80, std::string(300, 'n'), std::nullopt)[2], "name=" + std::string(250, 'n'));
}

// Builds a host whose name equals its id, with version 1 and, unless given, the port 47702 that
// most cases use.
DiscoveredHost makeHost(std::string id, std::string address, std::optional<std::string> tag, std::uint16_t port = 47702) {
    DiscoveredHost h;
    h.id = id;
    h.name = id;
    h.address = std::move(address);
    h.port = port;
    h.tag = std::move(tag);
    h.version = 1;
    return h;
}

TEST(DiscoveredHost, TargetsReadBackToTheSameHostAndPort) {
    struct Case { std::string address; std::uint16_t port; std::string target; };
    // target() brackets IPv6 literals so the port can be split off again, and is empty while the
    // address is unknown. endpointParts must read each target back to the same address and port,
    // and joinHostPort must agree with joinTarget.
    std::vector<Case> cases = {
        {"", 47702, ""},
        {"192.168.1.20", 47702, "192.168.1.20:47702"},
        {"fe80::1", 47702, "[fe80::1]:47702"},
        {"::1", 1, "[::1]:1"},
        {"gaming-pc.local", 9, "gaming-pc.local:9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(makeHost("h", c.address, std::nullopt, c.port).target(), c.target);
        if (c.address.empty()) continue;
        EXPECT_EQ(endpointParts(c.target), (Endpoint{c.address, c.port})) << c.target;
        EXPECT_EQ(joinHostPort(c.address, c.port), joinTarget(c.address, c.port));
    }
}

TEST(DiscoveryMatch, Choose) {
    std::string own = kKeyTag;
    std::string other(22, 'z');
    auto ours1 = makeHost("A", "", own);
    auto ours2 = makeHost("B", "10.0.0.2", own);
    auto ours3 = makeHost("C", "10.0.0.3", own);
    auto stranger = makeHost("D", "10.0.0.4", other);
    auto untagged = makeHost("E", "10.0.0.5", std::nullopt);

    struct Case { std::optional<std::string> ownTag; std::vector<DiscoveredHost> hosts; DiscoveryChoice expected; };
    // Without a well-formed own tag the verdict is unpaired, whatever hosts are seen.
    // onlyStrangers counts every host seen, including a tagged match that has no address. In the
    // last case ours1, which has no address, is passed over and ours3 is chosen, with its target
    // given in the reason.
    std::vector<Case> cases = {
        {std::nullopt, {ours2}, {DiscoveryVerdict::unpaired, std::nullopt, DiscoveryReason::noKeyOfOurOwn()}},
        {"short", {ours2}, {DiscoveryVerdict::unpaired, std::nullopt, DiscoveryReason::noKeyOfOurOwn()}},
        {own, {}, {DiscoveryVerdict::noMatch, std::nullopt, DiscoveryReason::networkEmpty()}},
        {own, {stranger, untagged}, {DiscoveryVerdict::noMatch, std::nullopt, DiscoveryReason::onlyStrangers(2)}},
        {own, {ours1, stranger}, {DiscoveryVerdict::noMatch, std::nullopt, DiscoveryReason::onlyStrangers(2)}},
        {own, {stranger, ours1, ours3, ours2}, {DiscoveryVerdict::connect, ours3, DiscoveryReason::tagMatched("10.0.0.3:47702")}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto choice = DiscoveryMatch::choose(cases[i].ownTag, cases[i].hosts);
        EXPECT_EQ(choice, cases[i].expected) << "case " << i;
        // shouldConnect is true only for the connect verdict.
        EXPECT_EQ(choice.shouldConnect(), cases[i].expected.verdict == DiscoveryVerdict::connect);
    }
    // A search that is not running reads as noMatch with no host, so it never leads to a
    // connection.
    EXPECT_EQ(DiscoveryChoice::idle(), (DiscoveryChoice{DiscoveryVerdict::noMatch, std::nullopt, DiscoveryReason::notSearching()}));
}

TEST(DiscoveryMatch, Retarget) {
    auto host = makeHost("A", "10.0.0.3", kKeyTag);
    DiscoveryChoice connect{DiscoveryVerdict::connect, host, DiscoveryReason::tagMatched(host.target())};
    auto v6 = makeHost("B", "fe80::a", kKeyTag);
    DiscoveryChoice connectV6{DiscoveryVerdict::connect, v6, DiscoveryReason::tagMatched(v6.target())};
    auto unresolved = makeHost("C", "", kKeyTag);
    DiscoveryChoice connectUnresolved{DiscoveryVerdict::connect, unresolved, DiscoveryReason::tagMatched("")};

    struct Case { std::optional<std::string> current; DiscoveryChoice choice; std::optional<std::string> expected; };
    // retarget returns the new target only when a connect choice names a host with an address and
    // the current target differs from it. Spaces and tabs around the current text are ignored, but
    // line breaks are not. A bracketed IPv6 target matches in any letter case, while the
    // unbracketed form counts as different and is replaced. Any other verdict, even one carrying a
    // host, gives no retarget.
    std::vector<Case> cases = {
        {std::nullopt, connect, "10.0.0.3:47702"},
        {"", connect, "10.0.0.3:47702"},
        {"10.0.0.9:47702", connect, "10.0.0.3:47702"},
        {" \t10.0.0.3:47702\t ", connect, std::nullopt},
        {"10.0.0.3:47702\n", connect, "10.0.0.3:47702"},  // line breaks are not trimmed
        {"[FE80::A]:47702", connectV6, std::nullopt},
        {"fe80::a:47702", connectV6, "[fe80::a]:47702"},
        {"", connectUnresolved, std::nullopt},
        {"", DiscoveryChoice::idle(), std::nullopt},
        {"", {DiscoveryVerdict::noMatch, host, DiscoveryReason::onlyStrangers(1)}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(DiscoveryMatch::retarget(cases[i].current, cases[i].choice), cases[i].expected) << "case " << i;
    }
}

TEST(DiscoveryReason, Sentences) {
    // Each reason renders to the sentence shown, onlyStrangers including its count, and two
    // reasons compare equal only when their counts are equal.
    EXPECT_EQ(DiscoveryReason::tagMatched("1.2.3.4:5").sentence(), "the tag matched: 1.2.3.4:5");
    EXPECT_EQ(DiscoveryReason::onlyStrangers(3).sentence(), "3 Tessavane visible on this network, none of them ours");
    EXPECT_EQ(DiscoveryReason::notSearching().sentence(), "the network search is not running");
    EXPECT_EQ(DiscoveryReason::noKeyOfOurOwn().sentence(),
              "this computer is not paired with any PC yet \xe2\x80\x94 it needs the short code from the PC screen");
    EXPECT_EQ(DiscoveryReason::networkEmpty().sentence(), "no Tessavane is visible on this network");
    EXPECT_NE(DiscoveryReason::onlyStrangers(2), DiscoveryReason::onlyStrangers(3));
}

}  // namespace
}  // namespace tessavane
