/*
 * Tests how the app chooses its language and plural forms. It covers choosing "en" or "ru" from an
 * ordered list of language tags, turning the POSIX locale variables into such a list, the round
 * trip of each AppLanguage through its text and setting forms, and the Russian and English plural
 * categories of a count. Each test feeds fixed inputs and compares against expected values; only
 * resolved(system) depends on the machine running it.
 */
#include "text/app_language.h"

#include <map>

#include <gtest/gtest.h>

namespace tessavane {
namespace {

// The first tag whose part before "-" is exactly "en" or "ru" decides. A list with neither, or an
// empty list, gives "en". In the first case, "de-DE" is passed over and "ru-RU" wins before
// "en-US" is reached.
TEST(TextSystemChoice, TakesTheFirstEnglishOrRussianPreference) {
    struct Case {
        std::vector<std::string> preferred;
        std::string expected;
    };
    const Case cases[] = {
        {{"de-DE", "ru-RU", "en-US"}, "ru"},
        {{"de-DE"}, "en"},
        {{"en-GB"}, "en"},
        {{"fr", "en-GB", "ru"}, "en"},
        {{"ru"}, "ru"},
        {{"rus-RU", "russian", "ru-RU"}, "ru"},  // only the part before "-" counts, exactly
        {{}, "en"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app_language::systemChoice(c.preferred), c.expected) << ::testing::PrintToString(c.preferred);
    }
}

// The cases expect LC_ALL to outrank LC_MESSAGES, and LC_MESSAGES to outrank LANG, with an empty
// value skipped. They expect the encoding after "." and the modifier after "@" to be dropped, and
// "_" to become "-". LANGUAGE entries, split on ":", come before the locale, which is appended
// even when repeated ("de-DE" twice). Empty and "C" entries in LANGUAGE are skipped, and LANGUAGE
// alone, with no locale set, gives nothing.
TEST(TextSystemChoice, ReadsTheLocaleEnvironment) {
    using Environment = std::map<std::string, std::string>;
    struct Case {
        Environment environment;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{{"LANG", "ru_RU.UTF-8"}}, {"ru-RU"}},
        {{{"LANGUAGE", "de_DE:ru:en_US"}, {"LANG", "de_DE.UTF-8"}}, {"de-DE", "ru", "en-US", "de-DE"}},
        {{{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}, {"LANG", "ru_RU.UTF-8"}}, {"en-GB"}},
        {{{"LC_MESSAGES", "ru_UA.KOI8-U"}, {"LANG", "en_US.UTF-8"}}, {"ru-UA"}},
        {{{"LC_ALL", ""}, {"LANG", "sr_RS@latin"}}, {"sr-RS"}},
        // A "C" message locale means no translation at all, LANGUAGE or not.
        {{{"LANGUAGE", "ru"}, {"LC_ALL", "C"}, {"LANG", "ru_RU.UTF-8"}}, {}},
        {{{"LANGUAGE", "ru"}, {"LANG", "POSIX"}}, {}},
        {{{"LANGUAGE", "ru"}, {"LANG", "C.UTF-8"}}, {}},
        {{{"LANGUAGE", "ru"}}, {}},
        {{{"LANGUAGE", "::C:ru_RU:"}, {"LANG", "en_US.UTF-8"}}, {"ru-RU", "en-US"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // Stands in for getenv: nullptr for an unset name, otherwise a pointer into the case's
        // map, which outlives the call.
        auto lookup = [&](const char* name) -> const char* {
            auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(app_language::preferredLanguages(lookup), c.expected) << ::testing::PrintToString(c.environment);
    }
}

// fromText is case-sensitive, so "EN" gives nothing. fromSetting turns an unknown or absent
// setting into system. resolved(system) depends on the machine, so only its two possible answers
// are accepted.
TEST(TextAppLanguage, TextFormsAndSettings) {
    for (AppLanguage language : app_language::allCases) {
        EXPECT_EQ(app_language::fromText(app_language::text(language)), language);
    }
    EXPECT_EQ(app_language::fromText("EN"), std::nullopt);
    EXPECT_EQ(app_language::fromSetting(std::string("ru")), AppLanguage::ru);
    EXPECT_EQ(app_language::fromSetting(std::string("en")), AppLanguage::en);
    EXPECT_EQ(app_language::fromSetting(std::string("de")), AppLanguage::system);
    EXPECT_EQ(app_language::fromSetting(std::nullopt), AppLanguage::system);
    EXPECT_EQ(app_language::resolved(AppLanguage::ru), "ru");
    EXPECT_EQ(app_language::resolved(AppLanguage::en), "en");
    std::string system = app_language::resolved(AppLanguage::system);
    EXPECT_TRUE(system == "en" || system == "ru") << system;
}

// Expected Russian rules: one for a last digit of 1 but not 11, few for 2–4 but not 12–14, many
// otherwise, and negatives follow their absolute value. Comparing through text() makes a failure
// print a readable category.
TEST(TextPluralCategory, RussianRules) {
    const std::pair<PluralCategory, std::vector<long long>> groups[] = {
        {PluralCategory::one, {1, 21, 101, -1, -21, 1001}},
        {PluralCategory::few, {2, 3, 4, 22, 104, -3, 1002}},
        {PluralCategory::many, {0, 5, 11, 12, 14, 111, 112, 114, 20, -11, -5}},
    };
    for (const auto& [category, counts] : groups) {
        for (long long n : counts) EXPECT_EQ(text(pluralCategoryOf(n, "ru")), text(category)) << n;
    }
    // The lowest long long has no positive counterpart of the same type; its magnitude ends in 8,
    // so many is expected.
    EXPECT_EQ(pluralCategoryOf(std::numeric_limits<long long>::min(), "ru"), PluralCategory::many);
}

// In English only 1 and -1 are one; every other count, 0, 11 and 21 included, is other.
TEST(TextPluralCategory, EnglishRules) {
    EXPECT_EQ(pluralCategoryOf(1, "en"), PluralCategory::one);
    EXPECT_EQ(pluralCategoryOf(-1, "en"), PluralCategory::one);
    for (long long n : {0LL, 2LL, 11LL, 21LL, 101LL, -2LL}) {
        EXPECT_EQ(pluralCategoryOf(n, "en"), PluralCategory::other) << n;
    }
}

}  // namespace
}  // namespace tessavane
