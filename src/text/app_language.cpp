/*
 * Maps the app's language choices to and from text codes, resolves the system choice from the
 * locale variables, and picks plural categories. preferredLanguages() builds an ordered tag list
 * from LANGUAGE followed by the message locale. systemChoice() takes the first tag whose base is
 * ru or en, and falls back to en. pluralCategoryOf() applies the Russian rule for "ru" and a
 * one/other rule for any other code.
 */
#include "text/app_language.h"

#include <cstdlib>

namespace tessavane {
namespace app_language {

std::string_view text(AppLanguage language) {
    switch (language) {
        case AppLanguage::en: return "en";
        case AppLanguage::ru: return "ru";
        case AppLanguage::system: break;
    }
    // system, and any value outside the named cases, gives "system".
    return "system";
}

std::optional<AppLanguage> fromText(std::string_view text) {
    // Only values listed in available can be matched; unknown text gives nothing.
    for (AppLanguage language : available) {
        if (app_language::text(language) == text) return language;
    }
    return std::nullopt;
}

AppLanguage fromSetting(const std::optional<std::string>& setting) {
    // Any other setting, including none or an unknown code, means system.
    if (setting == "en") return AppLanguage::en;
    if (setting == "ru") return AppLanguage::ru;
    return AppLanguage::system;
}

std::string resolved(AppLanguage language) {
    switch (language) {
        case AppLanguage::en: return "en";
        case AppLanguage::ru: return "ru";
        case AppLanguage::system: break;
    }
    return systemChoice();
}

std::string systemChoice() { return systemChoice(preferredLanguages()); }

std::string systemChoice(const std::vector<std::string>& preferredLanguages) {
    for (const std::string& tag : preferredLanguages) {
        // The base is the text before the first '-', so "ru-RU" gives "ru", and a tag without '-'
        // is taken whole; "uk-UA" is skipped because only ru and en count.
        std::string_view base = std::string_view(tag).substr(0, tag.find('-'));
        if (base == "ru" || base == "en") return std::string(base);
    }
    return "en";
}

namespace {

// "ru_RU.UTF-8" and "sr_RS@latin" become "ru-RU" and "sr-RS"; "C" and "POSIX"
// name no language and give nothing.
std::optional<std::string> tagOfLocaleName(std::string_view name) {
    // Encoding and modifier are cut first, so "ru_RU.UTF-8" becomes "ru_RU" before the underscore
    // is replaced.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    std::string tag(name);
    for (char& c : tag) {
        if (c == '_') c = '-';
    }
    return tag;
}

}  // namespace

std::vector<std::string> preferredLanguages(const std::function<const char*(const char*)>& environment) {
    auto value = [&](const char* name) -> std::string_view {
        const char* v = environment(name);
        return v ? std::string_view(v) : std::string_view();
    };
    // The message locale is the first of these that is set, as the C library picks it.
    std::string_view messages;
    // A variable set to an empty string counts as unset, so the search moves on to the next one.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = value(name);
        if (!messages.empty()) break;
    }
    std::optional<std::string> messagesTag = tagOfLocaleName(messages);
    // Like gettext, a "C" message locale means untranslated output, whatever LANGUAGE says.
    if (!messagesTag) return {};

    std::vector<std::string> tags;
    std::string_view list = value("LANGUAGE");
    // LANGUAGE is split on ':' and empty or C entries are skipped; "ru:en_GB" gives "ru" and then
    // "en-GB".
    while (!list.empty()) {
        std::size_t colon = list.find(':');
        if (auto tag = tagOfLocaleName(list.substr(0, colon))) tags.push_back(*tag);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    // The message locale comes last and may repeat a tag already taken from LANGUAGE.
    tags.push_back(*messagesTag);
    return tags;
}

std::vector<std::string> preferredLanguages() {
    return preferredLanguages([](const char* name) { return std::getenv(name); });
}

}  // namespace app_language

std::string_view text(PluralCategory category) {
    switch (category) {
        case PluralCategory::one: return "one";
        case PluralCategory::few: return "few";
        case PluralCategory::many: return "many";
        case PluralCategory::other: break;
    }
    return "other";
}

PluralCategory pluralCategoryOf(long long count, std::string_view languageCode) {
    // Unsigned, so that the lowest count has an absolute value too.
    unsigned long long n = count < 0 ? 0ULL - static_cast<unsigned long long>(count)
                                     : static_cast<unsigned long long>(count);
    if (languageCode == "ru") {
        // Russian rule traced: 21 is one (last digit 1, not 11); 11 and 12 are many; 22 is few; 0,
        // 5 and 25 are many.
        unsigned long long mod10 = n % 10, mod100 = n % 100;
        if (mod10 == 1 && mod100 != 11) return PluralCategory::one;
        if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return PluralCategory::few;
        return PluralCategory::many;
    }
    // Only an absolute value of 1 is one, so -1 is one too; 0 and 2 are other.
    return n == 1 ? PluralCategory::one : PluralCategory::other;
}

}  // namespace tessavane
