/*
 * Tests Wording, which rewrites system error messages for people. humanError maps a message
 * carrying a known error marker to a translated error key; plain prefers that meaning and
 * otherwise removes hex codes and device identifiers; tidy fixes spacing, punctuation and empty
 * quotes; and firstSentence keeps the first sentence. The fixture's English store has values that
 * are the key in angle brackets, so a result names the meaning chosen.
 */
#include "text/wording.h"

#include <gtest/gtest.h>

#include "text/l.h"
#include "text/store.h"

namespace tessavane {
namespace {

// Each error key shows itself, so a test sees which meaning was chosen.
class TextWording : public ::testing::Test {
protected:
    // Runs before each test, so every test starts on this store whatever another selected; there
    // is no fallback table.
    void SetUp() override {
        L::Table table;
        for (const char* key : {"error.hostDown", "error.noNetwork", "error.refused", "error.noRoute", "error.timedOut",
                                "error.generic"}) {
            table[key] = std::string("<") + key + ">";
        }
        L::select(std::make_shared<const L::Store>(AppLanguage::en, "en",
                                                   std::make_shared<const L::Table>(table), nullptr));
    }
};

// The cases expect markers such as "Errno", "NWError" and "Code=" to match with exact case, while
// the words near them match in any case ("connection REFUSED"). A marker with no known meaning
// gives error.generic; text with no marker, or empty text, gives nullopt.
TEST_F(TextWording, HumanErrorNamesTheMeaningOfMechanicalErrors) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"The operation couldn’t be completed. (NWError error 61 - Connection refused)", "<error.refused>"},
        {"Connection refused (Errno 111)", "<error.refused>"},
        {"connection REFUSED (errno 111) NWError", "<error.refused>"},
        {"send failed: Host is down (Errno 112)", "<error.hostDown>"},
        {"POSIXErrorCode: error 64 NWError", "<error.hostDown>"},
        {"Network is unreachable (Errno 101)", "<error.noNetwork>"},
        {"Network is down (Errno 100)", "<error.noNetwork>"},
        {"NWError error 50", "<error.noNetwork>"},
        {"No route to host (Errno 113)", "<error.noRoute>"},
        {"Connection timed out (Errno 110)", "<error.timedOut>"},
        {"Error Domain=NSPOSIXErrorDomain Code=60 \"Operation timed out\"", "<error.timedOut>"},
        {"Permission denied (Errno 13)", "<error.generic>"},
        {"OSStatus -50", "<error.generic>"},
        {"IOKit error 0xe00002c5", "<error.generic>"},
        // Markers are matched exactly, so ordinary sentences stay as they are.
        {"Connection refused", std::nullopt},
        {"connection refused (errno 111)", std::nullopt},
        {"nwerror error 61", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Wording::humanError(c.text), c.expected) << c.text;
}

// A recognised meaning wins. Otherwise "0x" codes longer than two hex digits and four-by-four hex
// pairs joined by ":" go, with the lead-in word and comma before them, and the rest is tidied.
// "0x1F" and "12345:67890" stay.
TEST_F(TextWording, PlainPrefersTheMeaningThenScrubsNumbers) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"The operation couldn’t be completed. (NWError error 61 - Connection refused)", "<error.refused>"},
        {"Connection refused (Errno 111)", "<error.refused>"},
        {"Device 054C:0CE6 failed , code 0x1F2E", "Device failed"},
        {"Could not open 054c:0ce6. Try again", "Could not open. Try again"},
        {"Controller busy, status 0xE00002C5. Unplug it", "Controller busy. Unplug it"},
        {"Short code 0x1F stays", "Short code 0x1F stays"},
        {"Build 12345:67890 stays", "Build 12345:67890 stays"},
        {"  Plain   words\n\tstay  ", "Plain words stay"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Wording::plain(c.text), c.expected) << c.text;
}

// Runs of any whitespace, no-break and em spaces included, become one space, and the ends are
// trimmed. Space before , ; : . goes, and empty « » or “ ” pairs go with their spaces, while
// quotes around text stay.
TEST_F(TextWording, TidyCleansSpacesPunctuationAndEmptyQuotes) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"a  b\n\nc", "a b c"},
        {"Done , then ; more :", "Done, then; more:"},
        {"Name « » was empty", "Name was empty"},
        {"Name “ ” was empty", "Name was empty"},
        {"File “”, saved", "File, saved"},
        {"«Pad»  kept", "«Pad» kept"},
        {"\u00a0 padded \u2003\n", "padded"},
        {"Привет ,  мир .", "Привет, мир."},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Wording::tidy(c.text), c.expected) << c.text;
}

// The cases expect a cut only at the first dot and only when a space follows it. In "Version 1.2"
// the first dot is followed by "2", so the whole trimmed text comes back.
TEST_F(TextWording, FirstSentence) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"Done. Next step", "Done."},
        {"Version 1.2 is out. Really", "Version 1.2 is out. Really"},
        {"  Trimmed first. Second.  ", "Trimmed first."},
        {"Only one.", "Only one."},
        {"No dot at all", "No dot at all"},
        {"Готово. Дальше", "Готово."},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Wording::firstSentence(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tessavane
