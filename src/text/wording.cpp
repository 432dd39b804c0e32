/*
 * Turns raw system and library error messages into text a person can read. humanError() first
 * checks for one of a few mechanical markers. Only then does it look, ignoring case, for known
 * phrases or error numbers and return the matching localized text, or a generic one. plain() uses
 * that result when there is one; otherwise it strips vendor:product number pairs and clauses
 * holding hexadecimal codes, then tidies quotes, spaces and punctuation. The ICU patterns are
 * compiled once into function-local statics and shared, with a fresh matcher per call.
 */
#include "text/wording.h"

#include <array>
#include <memory>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "text/l.h"

namespace tessavane::Wording {
namespace {

// These are matched case-sensitively against the raw text; a message with none of them is left to
// plain()'s scrubbing.
constexpr std::string_view mechanicalMarkers[] = {
    "NWError", "Errno", "OSStatus", "NSError", "Error Domain", "error 0x",
};

struct Meaning {
    std::string_view pattern;
    std::string_view key;
};

// Entries are checked in order and the first hit wins; they match as case-folded substrings, so
// "connection refused" counts as well.
constexpr Meaning errorMeanings[] = {
    {"Host is down", L::key("error.hostDown")},
    {"error 64", L::key("error.hostDown")},
    {"Network is unreachable", L::key("error.noNetwork")},
    {"error 51", L::key("error.noNetwork")},
    {"error 50", L::key("error.noNetwork")},
    {"Connection refused", L::key("error.refused")},
    {"error 61", L::key("error.refused")},
    {"No route to host", L::key("error.noRoute")},
    {"error 65", L::key("error.noRoute")},
    {"Operation timed out", L::key("error.timedOut")},
    {"error 60", L::key("error.timedOut")},
    // Link errors on Linux end in "(Errno N)" after the C library's own text.
    {"Errno 112", L::key("error.hostDown")},
    {"Errno 101", L::key("error.noNetwork")},
    {"Errno 100", L::key("error.noNetwork")},
    {"Errno 111", L::key("error.refused")},
    {"Errno 113", L::key("error.noRoute")},
    {"Errno 110", L::key("error.timedOut")},
};

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    return s.toUTF8String(out);
}

// A compiled pattern with what replaces its matches; patterns are shared
// between threads, matchers are made per call.
struct Replacement {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString with;

    // A pattern that fails to compile stays null, and apply() then returns the text unchanged, as
    // it also does on any matcher error.
    Replacement(const char16_t* regex, const char16_t* replacement) : with(replacement) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        pattern.reset(icu::RegexPattern::compile(icu::UnicodeString(regex), where, status));
        if (U_FAILURE(status)) pattern.reset();
    }

    icu::UnicodeString apply(const icu::UnicodeString& text) const {
        if (!pattern) return text;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
        if (U_FAILURE(status)) return text;
        icu::UnicodeString result = matcher->replaceAll(with, status);
        return U_FAILURE(status) ? text : result;
    }
};

const std::array<Replacement, 2>& scrubs() {
    // For example, in "Open failed, device busy 0x8000." the second pattern removes ", device busy
    // 0x8000" and leaves "Open failed."; a clause never reaches past a comma or period.
    static const std::array<Replacement, 2> list{{
        // vendor and product number pairs such as 054C:0CE6
        {uR"(\s*\b[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}\b)", u""},
        // a clause holding a hexadecimal code
        {uR"(,?\s*[^,.]*\b0x[0-9A-Fa-f]{4,}\b)", u""},
    }};
    return list;
}

const std::array<Replacement, 4>& tidyings() {
    // Empty quotes go first, so the space on either side of them is merged too.
    static const std::array<Replacement, 4> list{{
        {uR"(«\s*»)", u""},
        {uR"(“\s*”)", u""},
        {uR"(\s+)", u" "},
        {uR"(\s+([,.;:]))", u"$1"},
    }};
    return list;
}

icu::UnicodeString trimmed(const icu::UnicodeString& s) {
    // Steps by code point so surrogate pairs are never split, and tests ICU's Unicode whitespace
    // property, which includes no-break spaces.
    int32_t start = 0, end = s.length();
    while (start < end && u_isUWhiteSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        int32_t previous = s.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(s.char32At(previous))) break;
        end = previous;
    }
    return icu::UnicodeString(s, start, end - start);
}

icu::UnicodeString tidied(icu::UnicodeString text) {
    // For example, "Device « » not found ." becomes "Device not found." once the quotes go, the
    // spaces collapse and the space before the period is dropped.
    for (const Replacement& r : tidyings()) text = r.apply(text);
    return trimmed(text);
}

}  // namespace

std::optional<std::string> humanError(std::string_view text) {
    bool mechanical = false;
    for (std::string_view marker : mechanicalMarkers) mechanical = mechanical || text.find(marker) != text.npos;
    if (!mechanical) return std::nullopt;
    icu::UnicodeString folded = unicode(text).foldCase();
    for (const Meaning& meaning : errorMeanings) {
        if (folded.indexOf(unicode(meaning.pattern).foldCase()) >= 0) return L::t(meaning.key);
    }
    return L::t("error.generic");
}

std::string plain(std::string_view text) {
    // Empty text returns before any ICU work.
    if (text.empty()) return std::string();
    if (auto human = humanError(text)) return *human;
    icu::UnicodeString rest = unicode(text);
    for (const Replacement& scrub : scrubs()) rest = scrub.apply(rest);
    return utf8(tidied(rest));
}

std::string tidy(std::string_view text) { return utf8(tidied(unicode(text))); }

std::string firstSentence(std::string_view text) {
    std::string sentence = utf8(trimmed(unicode(text)));
    std::size_t dot = sentence.find('.');
    // Only the first '.' is checked: "Done. Next" gives "Done.", while a first dot at the end, or
    // one not followed by a space, returns the whole trimmed text.
    if (dot == std::string::npos || dot + 1 == sentence.size() || sentence[dot + 1] != ' ') return sentence;
    return sentence.substr(0, dot + 1);
}

}  // namespace tessavane::Wording
