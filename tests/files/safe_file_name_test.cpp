/*
 * Checks SafeFileName, which turns a file name received from the PC into one that can be written
 * into a local folder. sanitised() keeps only the last path component, drops control characters,
 * colons and leading dots, and trims white space. It also replaces invalid UTF-8 and cuts to 255
 * bytes by whole characters, falling back to "file" when nothing remains. clipped() and
 * shortened() are its cutting steps, and firstFree() numbers a name until a callback reports it
 * free. looksLikePartFile() spots names of the form ".tessavane-….part", and destination() chains
 * sanitising and numbering under a folder.
 */
#include "files/safe_file_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tessavane {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct Case {
    std::string given;
    std::string expected;
};

TEST(SafeFileName, SanitisedReducesUntrustedNames) {
    // Both slash kinds split path components. Colons, tabs, DEL, CR and LF are removed rather than
    // replaced, while inner spaces stay. Unicode spaces such as no-break, line separator and
    // ideographic space are trimmed only at the ends. Each invalid UTF-8 byte becomes U+FFFD, and
    // Cyrillic passes unchanged.
    const Case cases[] = {
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\notes.txt", "notes.txt"},
        {"mixed\\path/to\\last", "last"},
        {"a/b/", "file"},
        {"", "file"},
        {".", "file"},
        {"...", "file"},
        {"   ", "file"},
        {"12:30 log.txt", "1230 log.txt"},
        {"tab\there\x7F.txt", "tabhere.txt"},
        {"line\nbreak\r", "linebreak"},
        {" \u00A0\u2028 report.pdf\t \u3000", "report.pdf"},
        {"\x01\x1F", "file"},
        {" . . ", "file"},
        {"bad\xFF\xC3.txt", "bad\uFFFD\uFFFD.txt"},
        {"Привет мир.docx", "Привет мир.docx"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeFileName::sanitised(c.given), c.expected) << c.given;
}

// A file from the PC must never land hidden: a .bash_profile in the home
// folder runs at the next login.
TEST(SafeFileName, NoNameStartsWithADot) {
    // Dots and white space at the front are stripped together, in any mix, while a dot inside the
    // name, as in "a.b", stays.
    const Case cases[] = {
        {".bash_profile", "bash_profile"},
        {"..profile", "profile"},
        {"../.ssh/authorized_keys", "authorized_keys"},
        {"dir\\.bashrc", "bashrc"},
        {". .config", "config"},
        {" .\t.hidden.txt", "hidden.txt"},
        {".tar.gz", "tar.gz"},
        {"\x01.x", "x"},
        {"..", "file"},
        {". . .", "file"},
        {"a.b", "a.b"},
    };
    for (const auto& c : cases) {
        const std::string clean = SafeFileName::sanitised(c.given);
        EXPECT_EQ(clean, c.expected) << c.given;
        // front() needs a non-empty string, and every case yields at least the fallback "file".
        EXPECT_NE(clean.front(), '.') << c.given;
        // Also as it is placed in the folder.
        auto url = SafeFileName::destination(c.given, "/home/u", [](const fs::path&) { return false; });
        ASSERT_TRUE(url) << c.given;
        EXPECT_NE(url->filename().string().front(), '.') << c.given;
    }
}

TEST(SafeFileName, LongNamesAreCutToTheLimitKeepingTheExtension) {
    // 296 + 4 = 300 bytes. The extension is kept whole and the base is cut to 251 bytes, for
    // exactly 255.
    std::string withTxt = repeat("a", 296) + ".txt";
    std::string cut = SafeFileName::sanitised(withTxt);
    EXPECT_EQ(cut, repeat("a", 251) + ".txt");

    // The extension here is 261 bytes with its dot, more than fits, so the whole name is cut to
    // its first 255 bytes instead.
    std::string longExtension = repeat("a", 39) + "." + repeat("b", 260);
    ASSERT_EQ(longExtension.size(), 300u);
    EXPECT_EQ(SafeFileName::sanitised(longExtension), longExtension.substr(0, 255));

    std::string euros = repeat("€", 100);  // three bytes each, no extension
    // 300 bytes are cut to 255, exactly 85 euro signs.
    EXPECT_EQ(SafeFileName::sanitised(euros), repeat("€", 85));

    // The base is cut by whole characters, so 251 bytes hold 83 of them.
    EXPECT_EQ(SafeFileName::sanitised(euros + ".txt"), repeat("€", 83) + ".txt");
}

TEST(SafeFileName, ClippingNeverSplitsACharacter) {
    // The limit counts bytes, but cuts fall only between user-perceived characters, so a character
    // that would cross 255 bytes is dropped whole.
    const std::string accented = "e\u0301";                        // e + combining acute
    const std::string thumb = "\U0001F44D\U0001F3FD";              // thumbs up, skin tone
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // joined emoji
    const std::string flag = "\U0001F1FA\U0001F1E6";               // two regional indicators
    // Byte sizes are accented 3, thumb 8, family 18 and flag 8. 254+3, 250+8, 245+18 and 250+8 all
    // pass 255, while 252+3 is exactly 255 and stays. With ".png" the base may use 251 bytes, and
    // 250+8 does not fit.
    const Case cases[] = {
        // Cut by bytes or by code points these would end mid-character.
        {repeat("a", 254) + accented, repeat("a", 254)},
        {repeat("a", 250) + thumb, repeat("a", 250)},
        {repeat("a", 245) + family, repeat("a", 245)},
        {repeat("a", 250) + flag, repeat("a", 250)},
        {repeat("a", 252) + accented, repeat("a", 252) + accented},
        {repeat("a", 250) + thumb + ".png", repeat("a", 250) + ".png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafeFileName::sanitised(c.given), c.expected) << c.given.size() << " bytes";
        EXPECT_LE(SafeFileName::sanitised(c.given).size(), 255u);
    }

    // clipped(s, n) keeps the longest run of whole characters within n bytes. "h" is 1 byte and h
    // with its accent is 4, so a limit of 2 gives "h" and 4 gives both. The 8-byte thumb does not
    // fit in 7.
    EXPECT_EQ(SafeFileName::clipped("h" + accented + "llo", 2), "h");
    EXPECT_EQ(SafeFileName::clipped("h" + accented + "llo", 4), "h" + accented);
    EXPECT_EQ(SafeFileName::clipped(thumb, 7), "");
    EXPECT_EQ(SafeFileName::clipped("abc", 0), "");
    EXPECT_EQ(SafeFileName::clipped("abc", 3), "abc");
}

TEST(SafeFileName, OneCharacterLongerThanTheLimitBecomesTheFallback) {
    // A base letter with 300 combining marks is a single character of 601 bytes.
    std::string heavy = "a" + repeat("\u0301", 300);
    // 601 bytes with no place to cut leave nothing, so the fallback applies. shortened does the
    // same for a limit of 0 and returns the text unchanged when it already fits.
    EXPECT_EQ(SafeFileName::sanitised(heavy), "file");
    EXPECT_EQ(SafeFileName::shortened("abc", 0), "file");
    EXPECT_EQ(SafeFileName::shortened("abc", 3), "abc");
}

TEST(SafeFileName, ShorteningNeverLeavesDotsOrWhiteSpace) {
    // One user-perceived character longer than the limit: a letter under 200 accents.
    const std::string heavy = "a" + repeat("\u0301", 200);
    ASSERT_GT(heavy.size(), 255u);
    // Dots and spaces are stripped again after cutting. 250 a's, five spaces and ten b's make 265
    // bytes, the cut at 255 ends on the spaces, and trimming them leaves 250 a's.
    const Case cases[] = {
        {"." + heavy, "file"},                                    // cut to "."
        {"." + heavy + ".", "file"},                              // cut to ".."
        {".." + heavy + ".", "file"},                             // cut to "..."
        {repeat("a", 250) + "     " + repeat("b", 10), repeat("a", 250)},  // cut inside the spaces
    };
    for (const auto& c : cases) EXPECT_EQ(SafeFileName::sanitised(c.given), c.expected) << c.given.size() << " bytes";
}

TEST(SafeFileName, NoNameLooksLikeAPartFile) {
    const std::string uuid = "0F8E5C1A-2B3D-4E5F-8A9B-0C1D2E3F4A5B";
    // looksLikePartFile accepts a name that starts with a dot, has "tessavane-" in any letter case
    // and ends ".part". Since sanitised strips the leading dot, none of its results match.
    const Case cases[] = {
        {".tessavane-5-" + uuid + ".part", "tessavane-5-" + uuid + ".part"},
        {".TESSAVANE-5-" + uuid + ".PART", "TESSAVANE-5-" + uuid + ".PART"},
        {".Tessavane-x.Part", "Tessavane-x.Part"},
        {".tessavane-.part", "tessavane-.part"},
        {"dir/ .tessavane-1-a.part\t", "tessavane-1-a.part"},
        // Cut after the leading dot went: the name keeps one byte past ".part".
        {".tessavane-" + repeat("x", 239) + ".part." + repeat("y", 300), "tessavane-" + repeat("x", 239) + ".part."},
        {".tessavane-" + repeat("x", 240) + ".part." + repeat("y", 300), "tessavane-" + repeat("x", 240) + ".part"},
        {"x.tessavane-5.part", "x.tessavane-5.part"},
    };
    // With the dot gone, 10 + 239 + 6 bytes reach exactly 255, so the name ends ".part.". With 240
    // x's, 10 + 240 + 5 = 255 puts the cut right after ".part".
    for (const auto& c : cases) {
        std::string clean = SafeFileName::sanitised(c.given);
        EXPECT_EQ(clean, c.expected) << c.given;
        EXPECT_FALSE(SafeFileName::looksLikePartFile(clean)) << clean;
    }
    EXPECT_TRUE(SafeFileName::looksLikePartFile(".TeSSavane-9-" + uuid + ".pArt"));
}

TEST(SafeFileName, FirstFreeNumbersTakenNames) {
    struct FreeCase {
        std::string name;
        std::set<std::string> taken;
        std::string expected;
    };
    // firstFree tries the name itself, then puts " (n)" before the last dot from n = 2, or appends
    // it when there is no dot. It returns the first candidate that the callback reports free.
    const FreeCase cases[] = {
        {"photo.png", {}, "photo.png"},
        {"photo.png", {"photo.png", "photo (2).png"}, "photo (3).png"},
        {"README", {"README"}, "README (2)"},
        {"profile", {"profile"}, "profile (2)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
        {"report.pdf", {"report.pdf", "report (2).pdf", "report (3).pdf"}, "report (4).pdf"},
    };
    for (const auto& c : cases) {
        auto free = SafeFileName::firstFree(c.name, 255, [&](const std::string& n) { return c.taken.count(n) > 0; });
        ASSERT_TRUE(free) << c.name;
        EXPECT_EQ(*free, c.expected);
    }
}

TEST(SafeFileName, NumberedNamesStayWithinTheLimit) {
    // 251 + 4 = 255 bytes. " (2)" needs four more, so the base loses four a's to stay at 255.
    std::string full = repeat("a", 251) + ".txt";
    auto free = SafeFileName::firstFree(full, 255, [&](const std::string& n) { return n == full; });
    ASSERT_TRUE(free);
    EXPECT_EQ(*free, repeat("a", 247) + " (2).txt");

    // An extension that leaves no room for the number: the whole name is numbered.
    std::string longExtension = "a." + repeat("b", 253);
    // The 254-byte extension plus " (2)" is already 258 bytes, so the number is added to the first
    // 251 bytes of the whole name instead.
    free = SafeFileName::firstFree(longExtension, 255, [&](const std::string& n) { return n == longExtension; });
    ASSERT_TRUE(free);
    EXPECT_LE(free->size(), 255u);
    EXPECT_EQ(*free, longExtension.substr(0, 251) + " (2)");

    // A base of wide characters that the numbered name has no room for: it would
    // begin with the number's space, so the whole name is numbered.
    std::string wideBase = "\u20AC\u20AC." + repeat("x", 248);
    // Two 3-byte euro signs, a dot and 248 x's make 255 bytes. The 249-byte extension plus the
    // 4-byte number leave 2 bytes of base, too few for one euro sign.
    ASSERT_EQ(wideBase.size(), 255u);
    free = SafeFileName::firstFree(wideBase, 255, [&](const std::string& n) { return n == wideBase; });
    ASSERT_TRUE(free);
    EXPECT_EQ(*free, wideBase.substr(0, 251) + " (2)");
}

TEST(SafeFileName, FirstFreeGivesUpAfterTenThousandCopies) {
    int asked = 0;
    std::string last;
    // The callback reports every name as taken, counting the lookups and keeping the last name
    // asked.
    auto free = SafeFileName::firstFree("x.bin", 255, [&](const std::string& n) {
        ++asked;
        last = n;
        return true;
    });
    // After 10000 lookups firstFree returns an empty result instead of a name.
    EXPECT_FALSE(free);
    EXPECT_EQ(asked, 10000);  // the name and its copies 2 to 10000
    EXPECT_EQ(last, "x (10000).bin");
}

TEST(SafeFileName, DestinationStaysInsideTheFolder) {
    // Only these two paths exist. passwd and photo.png collide and get numbered, while ".." and
    // "/" have no usable component and become "file".
    std::set<fs::path> present{"/home/u/Downloads/photo.png", "/home/u/Downloads/passwd"};
    auto exists = [&](const fs::path& p) { return present.count(p) > 0; };
    const Case cases[] = {
        {"../../etc/passwd", "/home/u/Downloads/passwd (2)"},
        {"photo.png", "/home/u/Downloads/photo (2).png"},
        {"..", "/home/u/Downloads/file"},
        {"/", "/home/u/Downloads/file"},
        {"notes.txt", "/home/u/Downloads/notes.txt"},
    };
    for (const auto& c : cases) {
        auto url = SafeFileName::destination(c.given, "/home/u/Downloads", exists);
        ASSERT_TRUE(url) << c.given;
        EXPECT_EQ(*url, fs::path(c.expected));
    }
    // The folder is standardised first.
    EXPECT_EQ(SafeFileName::destination("a.txt", "/home/u/x/../Downloads/", exists),
              fs::path("/home/u/Downloads/a.txt"));
    // When every name is taken, destination also returns an empty result.
    EXPECT_FALSE(SafeFileName::destination("a.txt", "/tmp", [](const fs::path&) { return true; }));
}

}  // namespace
}  // namespace tessavane
