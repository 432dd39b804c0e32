#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavane {

enum class AppLanguage { system, en, ru };

namespace app_language {

inline constexpr AppLanguage available[] = {AppLanguage::system, AppLanguage::en, AppLanguage::ru};
inline constexpr auto& allCases = available;

std::string_view text(AppLanguage language);                  // "system", "en", "ru"
std::optional<AppLanguage> fromText(std::string_view text);   // exact text forms only
// The configuration's `language` setting: "en" and "ru" select those, anything else the system's.
AppLanguage fromSetting(const std::optional<std::string>& setting);
// "en" or "ru"; `system` resolves through systemChoice().
std::string resolved(AppLanguage language);
// The first of the system's preferred languages whose part before "-" is "ru"
// or "en", else "en".
std::string systemChoice();
std::string systemChoice(const std::vector<std::string>& preferredLanguages);
// The system's preferred languages as BCP 47 tags ("ru_RU.UTF-8" becomes "ru-RU"):
// the LANGUAGE list, then the message locale (the first of LC_ALL, LC_MESSAGES,
// LANG that is set). A "C" or "POSIX" message locale gives none, as in gettext.
std::vector<std::string> preferredLanguages();
// The same from the given environment (a null result means "not set").
std::vector<std::string> preferredLanguages(const std::function<const char*(const char*)>& environment);

}  // namespace app_language

enum class PluralCategory { one, few, many, other };

std::string_view text(PluralCategory category);
PluralCategory pluralCategoryOf(long long count, std::string_view languageCode);

}  // namespace tessavane
