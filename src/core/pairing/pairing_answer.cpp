#include "core/pairing/pairing_exchange.h"

#include "common/decimal.h"
#include "common/utf8.h"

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

    // A status outside 100-599 is no HTTP status.
    auto status = parseDecimal<long long>(words[1], 100, 599);
    if (!status) return std::nullopt;
    return Answer{*status, std::string(bytes.substr(headEnd + 4))};
}

}  // namespace tessavane
