#include "core/pairing/pairing_exchange.h"
#include "discovery/utf8.h"

namespace tessavane {

std::optional<PairingExchange::Answer> PairingExchange::Answer::parse(std::string_view bytes) {
    if (!isValidUtf8(bytes)) return std::nullopt;
    auto headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return std::nullopt;
    std::string_view head = bytes.substr(0, headEnd);
    std::string_view line = head.substr(0, head.find("\r\n"));

    // The status is the second word; runs of spaces count as one separator.
    std::string_view words[2];
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < 2) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at == line.size()) break;
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        words[count++] = line.substr(at, end - at);
        at = end;
    }
    if (count < 2) return std::nullopt;

    std::string_view digits = words[1];
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    long long status = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        status = status * 10 + (c - '0');
    }
    return Answer{negative ? -status : status, std::string(bytes.substr(headEnd + 4))};
}

}  // namespace tessavane
