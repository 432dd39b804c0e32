#include "discovery/discovery_txt.h"

#include "discovery/discovery_tag.h"
#include "common/decimal.h"
#include "common/one_line.h"
#include "common/text_trim.h"
#include "common/utf8.h"
#include "common/whole_characters.h"

namespace tessavane {

std::string DiscoveryTxt::trimName(std::string_view name) {
    // Cutting can end the name in white space, which a second reading would trim:
    // trimmed again, the name reads back as it is written.
    return trimWhiteSpace(clipToWholeCharacters(trimWhiteSpace(oneLineText(name)), maxNameBytes));
}

std::optional<DiscoveredHost> DiscoveryTxt::parse(const std::map<std::string, std::string>& txt, const std::string& id,
                                                  const std::string& fallbackName) {
    auto find = [&](std::string_view key) -> const std::string* {
        auto it = txt.find(std::string(key));
        return it == txt.end() ? nullptr : &it->second;
    };
    const std::string* v = find(versionKey);
    auto version = v ? parseDecimal<std::int64_t>(*v) : std::nullopt;
    if (!version) return std::nullopt;
    const std::string* p = find(portKey);
    auto port = p ? parseDecimal<std::uint16_t>(*p, 1, 65535) : std::nullopt;
    if (!port) return std::nullopt;

    DiscoveredHost host;
    host.id = id;
    host.port = *port;
    host.version = *version;
    if (const std::string* t = find(tagKey); t && DiscoveryTag::isWellFormed(*t)) host.tag = *t;
    std::string name;
    // A name that is not UTF-8 is no name: the fallback stands in for it.
    if (const std::string* n = find(nameKey); n && isValidUtf8(*n)) name = trimName(*n);
    // The service's own name is as much the PC's to choose as the TXT name.
    host.name = name.empty() ? oneLineText(fallbackName) : name;
    return host;
}

std::optional<DiscoveredHost> DiscoveryTxt::parse(const std::vector<std::string>& entries, const std::string& id,
                                                  const std::string& fallbackName) {
    std::map<std::string, std::string> txt;
    for (const std::string& entry : entries) {
        auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        txt.emplace(entry.substr(0, eq), entry.substr(eq + 1));  // emplace keeps the first occurrence
    }
    return parse(txt, id, fallbackName);
}

std::vector<std::string> DiscoveryTxt::render(std::int64_t version, std::uint16_t port, const std::string& name,
                                              const std::optional<std::string>& tag) {
    std::vector<std::string> entries{
        std::string(versionKey) + "=" + std::to_string(version),
        std::string(portKey) + "=" + std::to_string(port),
        std::string(nameKey) + "=" + trimName(name),
    };
    if (DiscoveryTag::isWellFormed(tag)) entries.push_back(std::string(tagKey) + "=" + *tag);
    return entries;
}

}  // namespace tessavane
