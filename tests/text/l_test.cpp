/*
 * Tests L, the process-wide text lookup and number formatting. A Store holding a language, a code,
 * a table and an optional fallback table is made current with select. After that, t, has and
 * plural look keys up and fill positional {n} arguments, and bytes, sizeLimit, number, duration,
 * ago and the rest pick a unit key and write numbers with the current language's decimal mark.
 * Helper tables hold values that name their own key, so a result shows which key was chosen and
 * with what argument. Because the selection outlives a test, each test selects its store first.
 */
#include "text/l.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "text/store.h"

namespace tessavane {
namespace {

using L::Table;

// Every unit key shows its name and arguments, so a test sees which key was
// chosen and what it was given.
Table unitTable(std::string_view tag) {
    Table table;
    for (const char* key : {"unit.percent", "unit.ms", "unit.kbits", "unit.hz", "unit.bytes", "unit.kb", "unit.mb",
                            "unit.gb", "unit.seconds", "unit.minutes", "ago.seconds", "ago.minutes", "ago.hours"}) {
        // Gives "<tag> <key>({0})", so L::bytes(1536) under "en" reads "en unit.kb(1.5)".
        table[key] = std::string(tag) + " " + key + "({0})";
    }
    // Hours and minutes are two arguments; the cases show minutes padded to two digits.
    table["unit.hoursMinutes"] = std::string(tag) + " unit.hoursMinutes({0}, {1})";
    table["ago.justNow"] = std::string(tag) + " ago.justNow";
    return table;
}

// Only the code "ru" gives AppLanguage::ru, and any other code gives en. The fallback is copied
// into its own shared table; an absent one becomes nullptr, leaving lookups no second table.
std::shared_ptr<const L::Store> store(const std::string& code, Table table, std::optional<Table> fallback = {}) {
    AppLanguage language = code == "ru" ? AppLanguage::ru : AppLanguage::en;
    return std::make_shared<const L::Store>(language, code, std::make_shared<const Table>(std::move(table)),
                                            fallback ? std::make_shared<const Table>(*fallback) : nullptr);
}

// Order of lookup: the selected table, then the fallback table, then the key itself as the text.
TEST(TextLookup, FallsBackToEnglishThenToTheKey) {
    Table ru{{"greeting", "Привет"}, {"both", "оба"}, {"format.ru", "{0} из {1}"}};
    Table en{{"greeting", "Hello"}, {"both", "both"}, {"onlyEnglish", "English only"}, {"format.en", "{1} then {0}"}};
    L::select(store("ru", ru, en));

    EXPECT_EQ(L::code(), "ru");
    EXPECT_EQ(L::language(), AppLanguage::ru);
    EXPECT_EQ(L::t("greeting"), "Привет");
    EXPECT_EQ(L::t("onlyEnglish"), "English only");
    EXPECT_EQ(L::t("nowhere.key"), "nowhere.key");
    EXPECT_TRUE(L::has("onlyEnglish"));
    EXPECT_FALSE(L::has("nowhere.key"));

    // Arguments may be numbers or strings and are placed by index, so "{1} then {0}" reverses
    // them.
    EXPECT_EQ(L::t("format.ru", 3, "10"), "3 из 10");
    EXPECT_EQ(L::t("format.en", "a", 7), "7 then a");
    EXPECT_EQ(L::t("{0} of {1} left", 2, 5), "2 of 5 left");  // a key missing everywhere is the format
    EXPECT_EQ(L::t("{0}%"), "{0}%");                           // no arguments: not a format
}

// When the arguments do not fit the format (more placeholders than arguments, an unclosed brace,
// an unknown field spec, a lone "}"), the text comes back unformatted instead of failing.
TEST(TextLookup, MalformedFormatsShowTheTextUnformatted) {
    Table en{{"extra", "{0} and {1}"}, {"broken", "{0 open"}, {"badField", "{0:q}"}, {"stray", "a } b"}};
    L::select(store("en", en));
    EXPECT_EQ(L::t("extra", 1), "{0} and {1}");
    EXPECT_EQ(L::t("broken", 1), "{0 open");
    EXPECT_EQ(L::t("badField", 1), "{0:q}");
    EXPECT_EQ(L::t("stray", "x"), "a } b");
    EXPECT_EQ(L::t("{oops", "x"), "{oops");
}

// plural takes the category from the count and the store's code, then tries "base.category", then
// "base.other", each through the fallback. For "only" and 5 in Russian, the category is many;
// neither only.many nor only.other exists, so "only.many" itself is returned.
TEST(TextPlural, PicksTheFormThenOtherThenTheComposedKey) {
    Table ru{{"files.one", "{0} файл"}, {"files.many", "{0} файлов"}, {"files.other", "файлы: {0}"},
             {"only.one", "один"}};
    Table en{{"files.one", "{0} file"}, {"files.other", "{0} files"}, {"fromEnglish.few", "few {0}"}};
    L::select(store("ru", ru, en));
    EXPECT_EQ(L::plural("files", 21), "21 файл");
    EXPECT_EQ(L::plural("files", -1), "-1 файл");
    EXPECT_EQ(L::plural("files", 11), "11 файлов");
    EXPECT_EQ(L::plural("files", 3), "файлы: 3");  // no few form: other
    // 4 is few in Russian; "fromEnglish.few" exists only in the English fallback table.
    EXPECT_EQ(L::plural("fromEnglish", 4), "few 4");
    EXPECT_EQ(L::plural("only", 5), "only.many");  // neither form nor other: the first composed key
    EXPECT_EQ(L::plural("missing", 2), "missing.few");

    // With the English store alone, 0 and -2 are other, and a missing "missing.one" comes back as
    // its key.
    L::select(store("en", en));
    EXPECT_EQ(L::plural("files", 1), "1 file");
    EXPECT_EQ(L::plural("files", 0), "0 files");
    EXPECT_EQ(L::plural("files", -2), "-2 files");
    EXPECT_EQ(L::plural("missing", 1), "missing.one");
}

// Below 1024, bytes are whole; above, kb, mb or gb by powers of 1024 with one decimal, while
// sizeLimit keeps the unit but writes no decimals. The unit is chosen before rounding: 1048575
// bytes is 1023.999 KB, so it stays in kb and rounds to 1024.0.
TEST(TextFormatting, SizesChooseTheUnitAndDecimals) {
    L::select(store("en", unitTable("en")));
    struct Case {
        std::uint64_t n;
        std::string bytes, sizeLimit;
    };
    const Case cases[] = {
        {0, "en unit.bytes(0)", "en unit.bytes(0)"},
        {1023, "en unit.bytes(1023)", "en unit.bytes(1023)"},
        {1024, "en unit.kb(1.0)", "en unit.kb(1)"},
        {1536, "en unit.kb(1.5)", "en unit.kb(2)"},  // 1.5 rounds half to even
        {2560, "en unit.kb(2.5)", "en unit.kb(2)"},
        {1048575, "en unit.kb(1024.0)", "en unit.kb(1024)"},
        {67108864, "en unit.mb(64.0)", "en unit.mb(64)"},
        {1073741823, "en unit.mb(1024.0)", "en unit.mb(1024)"},
        {4294967295, "en unit.gb(4.0)", "en unit.gb(4)"},
        {5000ULL << 30, "en unit.gb(5000.0)", "en unit.gb(5000)"},  // no grouping
    };
    for (const Case& c : cases) {
        EXPECT_EQ(L::bytes(c.n), c.bytes) << c.n;
        EXPECT_EQ(L::sizeLimit(c.n), c.sizeLimit) << c.n;
    }
}

// The Russian store writes a decimal comma, and neither number nor integer groups thousands.
TEST(TextFormatting, RussianWritesADecimalComma) {
    L::select(store("ru", unitTable("ru")));
    EXPECT_EQ(L::bytes(1536), "ru unit.kb(1,5)");
    EXPECT_EQ(L::number(1234567.891, 2), "1234567,89");
    EXPECT_EQ(L::percent(99.5, 1), "ru unit.percent(99,5)");
    EXPECT_EQ(L::integer(-1234567), "-1234567");

    L::select(store("en", unitTable("en")));
    EXPECT_EQ(L::number(1234567.891, 2), "1234567.89");
    EXPECT_EQ(L::number(2, 3), "2.000");
}

// 0.125 is exact in binary, so "0.12" shows a true half rounding to even. 9.96 rounding up gains a
// digit: "10.0".
TEST(TextFormatting, NumbersRoundHalfToEven) {
    L::select(store("en", {}));
    EXPECT_EQ(L::number(0.5, 0), "0");
    EXPECT_EQ(L::number(1.5, 0), "2");
    EXPECT_EQ(L::number(2.5, 0), "2");
    EXPECT_EQ(L::number(0.125, 2), "0.12");
    EXPECT_EQ(L::number(-2.5, 0), "-2");
    EXPECT_EQ(L::number(9.96, 1), "10.0");
    EXPECT_EQ(L::integer(9007199254740993LL), "9007199254740993");  // beyond a double's precision
}

// The cases are computed as the array is built, after the select above. duration truncates: under
// 60 it gives seconds (59.9 gives 59), under 3600 minutes, otherwise hours and minutes; 3725 s is
// 1 h 2 min 5 s, giving "1, 02". Hours never roll over (40). ago gives justNow under 10 s and for
// negative or infinite spans, and 7300 s gives hours(2). kilobits divides by 1000 and truncates
// (1500 gives 1). milliseconds rounds half to even (12.5 gives 12, 13.5 gives 14).
TEST(TextFormatting, UnitsOfTimeAndRates) {
    L::select(store("en", unitTable("en")));
    struct Case {
        std::string actual, expected;
    };
    const Case cases[] = {
        {L::duration(0), "en unit.seconds(0)"},
        {L::duration(59.9), "en unit.seconds(59)"},
        {L::duration(60), "en unit.minutes(1)"},
        {L::duration(3599), "en unit.minutes(59)"},
        {L::duration(3600), "en unit.hoursMinutes(1, 00)"},
        {L::duration(3725), "en unit.hoursMinutes(1, 02)"},
        {L::duration(40 * 3600 + 59 * 60 + 59), "en unit.hoursMinutes(40, 59)"},
        {L::duration(std::numeric_limits<double>::quiet_NaN()), "en unit.seconds(0)"},
        {L::ago(0), "en ago.justNow"},
        {L::ago(9.9), "en ago.justNow"},
        {L::ago(-30), "en ago.justNow"},
        {L::ago(10), "en ago.seconds(10)"},
        {L::ago(59.9), "en ago.seconds(59)"},
        {L::ago(60), "en ago.minutes(1)"},
        {L::ago(3599), "en ago.minutes(59)"},
        {L::ago(7300), "en ago.hours(2)"},
        {L::ago(std::numeric_limits<double>::infinity()), "en ago.justNow"},
        {L::kilobits(32000), "en unit.kbits(32)"},
        {L::kilobits(1500), "en unit.kbits(1)"},
        {L::kilobits(999), "en unit.kbits(0)"},
        {L::milliseconds(12.5), "en unit.ms(12)"},
        {L::milliseconds(13.5), "en unit.ms(14)"},
        {L::hertz(48000), "en unit.hz(48000)"},
        {L::percent(3.14159, 2), "en unit.percent(3.14)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(TextFormatting, TimestampsFollowTheLocale) {
    // ICU's default zone is set to UTC so the hour written does not depend on the machine; only
    // substrings are checked, since the full pattern comes from ICU's locale data.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    // 2026-03-05 12:00 UTC
    std::chrono::system_clock::time_point date{std::chrono::seconds(1772712000)};
    L::select(store("en", {}));
    std::string en = L::timestamp(date);
    EXPECT_NE(en.find("3/5/26"), std::string::npos) << en;
    L::select(store("ru", {}));
    std::string ru = L::timestamp(date);
    EXPECT_NE(ru.find("05.03.2026"), std::string::npos) << ru;
    EXPECT_NE(ru.find("12:00"), std::string::npos) << ru;
}

// select with an AppLanguage uses the program's own tables, checked only for differing, non-key
// texts and the decimal mark. Selecting system keeps language() as system, while code() follows
// systemChoice().
TEST(TextEmbeddedTables, EachLanguageHasItsOwnTexts) {
    L::select(AppLanguage::ru);
    EXPECT_EQ(L::code(), "ru");
    std::string ruJustNow = L::t("ago.justNow");
    std::string ruSize = L::bytes(1536);
    L::select(AppLanguage::en);
    EXPECT_EQ(L::code(), "en");
    EXPECT_EQ(L::language(), AppLanguage::en);
    std::string enJustNow = L::t("ago.justNow");
    EXPECT_NE(enJustNow, "ago.justNow");
    EXPECT_NE(ruJustNow, "ago.justNow");
    EXPECT_NE(enJustNow, ruJustNow);
    EXPECT_NE(ruSize.find("1,5"), std::string::npos) << ruSize;
    EXPECT_NE(L::bytes(1536).find("1.5"), std::string::npos) << L::bytes(1536);

    L::select(AppLanguage::system);
    EXPECT_EQ(L::language(), AppLanguage::system);
    EXPECT_EQ(L::code(), app_language::systemChoice());
}

// One reader looks up text and numbers while the main thread switches stores 2000 times. Each
// result must be a whole value of one store; the word and the number may come from different
// stores, since each call reads the selection on its own. done ends the reader early once
// switching stops.
TEST(TextLookup, SelectingWhileOthersLookUpIsSafe) {
    auto en = store("en", {{"word", "english"}});
    auto ru = store("ru", {{"word", "русский"}});
    L::select(en);
    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::thread reader([&] {
        for (int i = 0; i < 5000 && !done; ++i) {
            std::string word = L::t("word");
            std::string size = L::number(1.5, 1);
            if ((word != "english" && word != "русский") || (size != "1.5" && size != "1,5")) ++odd;
        }
    });
    for (int i = 0; i < 2000; ++i) L::select(i % 2 ? en : ru);
    done = true;
    reader.join();
    EXPECT_EQ(odd, 0);
}

}  // namespace
}  // namespace tessavane
