/*
 * Converts between standard and URL-safe base64 alphabets by character substitution; no decoding
 * happens.
 */
#include "common/base64url.h"

namespace tessavane {

std::string base64UrlFromStandard(std::string_view standard) {
    std::string out;
    out.reserve(standard.size());
    for (char c : standard) {
        if (c == '+') out += '-';
        else if (c == '/') out += '_';
        else if (c != '=') out += c;
    }
    return out;
}

std::string standardFromBase64Url(std::string_view url) {
    std::string out(url);
    for (char& c : out) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (out.size() % 4 != 0) out += '=';
    return out;
}

}  // namespace tessavane
