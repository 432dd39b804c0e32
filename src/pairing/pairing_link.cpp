/*
 * Reads pairing links. PairingUrl::from checks that the text uses only URI characters and
 * well-formed escapes, then splits off the scheme, query and host. Pairing::parse(PairingUrl)
 * requires the tessavane scheme and the pair host, decodes the query into named values and checks
 * each to build a Payload. The text overload trims the input and chains the two, and every failure
 * becomes a PairingError case.
 */
#include <cstdint>
#include <map>

#include "common/base64url.h"
#include "common/decimal.h"
#include "common/one_line.h"
#include "common/text_trim.h"
#include "common/utf8.h"
#include "crypto/crypto.h"
#include "pairing/pairing.h"
#include "text/l.h"

namespace tessavane {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful after isHex: "| 0x20" lowers an ASCII letter, so 'B' and 'b' both give 11.
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Characters RFC 3986 allows anywhere in a URI, "%" aside.
bool isUriChar(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    return allowed.find(c) != std::string_view::npos;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The escapes were checked when the URL was read; a decoding that is not UTF-8 gives nothing.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is copied unchanged. Decoded bytes may form
        // multi-byte UTF-8, so "%C3%A9" gives "é", while "%FF" alone fails the check below.
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

// A host a target can carry: no control characters, spaces, or characters that
// would start a path, query, fragment or user part once it is written out again.
bool isUsableHost(std::string_view host) {
    // oneLineText must leave the host unchanged, so any host it would rewrite is refused.
    if (host.empty() || oneLineText(host) != host) return false;
    for (char c : host) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == ' ' || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::optional<PairingUrl> PairingUrl::from(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Every "%" needs two hex digits after it here, so later decoding never meets a broken
            // escape.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        } else if (!isUriChar(c)) {
            return std::nullopt;
        }
    }
    PairingUrl url;
    std::string_view rest = text;
    // The fragment is dropped before any other split, so a "?" or ":" inside it cannot be taken
    // for a query or a scheme.
    if (auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    auto colon = rest.find(':');
    auto firstDelimiter = rest.find_first_of("/?");
    // A colon ends the scheme only when it comes before any "/" or "?", so "host/a:b" has no
    // scheme.
    if (colon != std::string_view::npos && colon > 0 && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
        std::string_view scheme = rest.substr(0, colon);
        bool ok = isAlpha(scheme.front());
        // The first character must be a letter and the rest letters, digits, "+", "-" or "."; when
        // this fails, no scheme is set and parse later answers notALink.
        for (char c : scheme) ok = ok && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
        if (ok) {
            url.scheme = std::string(scheme);
            rest.remove_prefix(colon + 1);
        }
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        url.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::string_view authority = rest.substr(0, rest.find('/'));
        // Any user part up to the last "@" is skipped.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host = authority;
        std::string_view port;
        // A bracketed IPv6 literal keeps its colons, and only a ":" right after "]" starts the
        // port; otherwise the last colon splits host from port.
        if (authority.starts_with('[')) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(1, close - 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                port = after.substr(1);
            }
        } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
            host = authority.substr(0, c);
            port = authority.substr(c + 1);
        }
        // The port may be empty but otherwise must be all digits; it is only checked, never
        // stored, since the link carries its port in "p".
        for (char c : port) {
            if (!isDigit(c)) return std::nullopt;
        }
        auto decoded = percentDecode(host);
        if (!decoded) return std::nullopt;
        // An empty authority leaves host unset, the same as a URL with no "//", so parse answers
        // notALink.
        if (!decoded->empty()) url.host = *decoded;
    }
    return url;
}

Pairing::Result Pairing::parse(const PairingUrl& url) {
    if (!url.scheme || lower(*url.scheme) != "tessavane" || !url.host || lower(*url.host) != "pair") {
        return PairingError::notALink();
    }
    // A later item with the same name replaces the earlier value, and a bare name without "="
    // removes it, so "v=1&v" leaves no v.
    std::map<std::string, std::string> items;
    if (url.query) {
        std::string_view query = *url.query;
        while (true) {
            auto amp = query.find('&');
            std::string_view item = query.substr(0, amp);
            auto eq = item.find('=');
            auto name = percentDecode(item.substr(0, eq));
            if (!name) return PairingError::malformed();
            if (eq == std::string_view::npos) {
                items.erase(*name);
            } else {
                auto value = percentDecode(item.substr(eq + 1));
                if (!value) return PairingError::malformed();
                items[*name] = *value;
            }
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    auto find = [&](const char* key) -> const std::string* {
        auto it = items.find(key);
        return it == items.end() ? nullptr : &it->second;
    };
    if (const std::string* v = find("v")) {
        auto version = parseDecimal<std::int64_t>(*v);
        // A missing v is let through; any other value, non-numeric text included, is refused and
        // carried raw for the message.
        if (!version || *version != 1) return PairingError::version(*v);
    }
    const std::string* h = find("h");
    if (!h || !isUsableHost(*h)) return PairingError::malformed();
    // Port 0 reaches no receiver.
    const std::string* p = find("p");
    // The bounds 1 and 65535 refuse "p=0" and "p=70000" alike, and a missing p is malformed.
    auto port = p ? parseDecimal<std::uint16_t>(*p, 1, 65535) : std::nullopt;
    if (!port) return PairingError::malformed();
    const std::string* k = find("k");
    if (!k) return PairingError::badKey();
    // The key arrives in URL-safe base64 and is turned into standard base64, the form kept in the
    // payload's psk.
    std::string psk = standardFromBase64Url(*k);
    auto key = crypto::base64Decode(psk);
    // Only the one spelling of the key: stray bits past its end would let two links
    // that look different carry the same key.
    if (!key || key->size() != 32 || crypto::base64Encode(*key) != psk) return PairingError::badKey();
    // Without n, the localised fallback name is used.
    const std::string* n = find("n");
    // Whoever wrote the link chose the name: it is shown, saved and logged, and
    // must not bring line breaks or controls along.
    return Payload{*h, *port, psk, n ? oneLineText(*n) : L::t("pair.pcFallbackName")};
}

Pairing::Result Pairing::parse(std::string_view text) {
    std::string trimmed = trimWhiteSpace(text);
    // Text that is empty or only white space is malformed, not notALink.
    if (trimmed.empty()) return PairingError::malformed();
    auto url = PairingUrl::from(trimmed);
    if (!url) return PairingError::malformed();
    return parse(*url);
}

}  // namespace tessavane
