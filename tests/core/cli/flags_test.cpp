/*
 * Covers CLI::applyFlags, which overlays command-line flags onto a Config already read from a
 * file, and CLI::resolveConfig, which picks the config path, loads the file when it exists and
 * then applies the flags. Most applyFlags tests start from fromFile(), so an unchanged field shows
 * a rejected flag value. Numbers that do not parse keep the file's value, the first occurrence of
 * a flag wins, and device lists are normalised. The CliResolve fixture points HOME and
 * XDG_CONFIG_HOME into a temporary folder and restores them afterwards.
 */
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/cli/cli.h"
#include "support/temp_folder.h"
#include "text/l.h"

namespace tessavane {
namespace {

using Strings = std::vector<std::string>;

// Values differ from the Config defaults (32000, 1.0, 10), so a flag that is ignored shows up as
// the file value surviving.
Config fromFile() {
    Config c;
    c.target = "file:1";
    c.bitrate = 24000;
    c.gain = 2.0;
    c.expectedLossPercent = 5;
    c.gamepad = true;
    c.forwardedDevices = Strings{"046D:C52B"};
    return c;
}

Config withFlags(Strings flags) {
    auto c = fromFile();
    CLI::applyFlags(c, Arguments::parse(std::move(flags)));
    return c;
}

TEST(CliFlags, NumbersThatDoNotParseKeepTheFileValue) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> whole;  // nothing: the file's value stays
    };
    // Numbers too large for the encoder are kept, for start() to refuse; beyond 64 bits they stay too large.
    const Case wholes[] = {
        {"64000", 64000},
        {"0", 0},
        {"+5", 5},
        {"-5", -5},
        {"abc", {}},
        {"64k", {}},
        {"--5", {}},
        {"+-5", {}},
        {" 8", {}},
        {"1e3", {}},
        {"", {}},
        {"-", {}},
        {"99999999999", 99'999'999'999},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
    };
    // Only an optional single sign followed by digits is accepted; whitespace, suffixes, exponents
    // and doubled signs fall back to 24000 and 5. Text past the 64-bit range saturates, so
    // 99999999999999999999 becomes INT64_MAX instead of being rejected.
    for (const auto& c : wholes) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(withFlags({"--bitrate", c.value}).bitrate, c.whole.value_or(24000));
        EXPECT_EQ(withFlags({"--loss", c.value}).expectedLossPercent, c.whole.value_or(5));
    }

    struct Decimal {
        const char* value;
        std::optional<double> gain;
    };
    const Decimal decimals[] = {
        {"1.5", 1.5}, {"0", 0.0},     {".5", 0.5},      {"-0.25", -0.25}, {"2e-1", 0.2},  {"+3", 3.0},
        {"1.5x", {}}, {"nan", {}},    {"inf", {}},      {"-inf", {}},     {"0x1p3", {}},  {"1,5", {}},
        {"", {}},     {"1e999", {}},  {" 1", {}},       {"..", {}},
    };
    // Decimal text may use a leading dot, a sign or an exponent, but nan, infinities, hex floats,
    // a comma separator, overflow such as 1e999 and leading space all leave gain at 2.0.
    for (const auto& c : decimals) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(withFlags({"--gain", c.value}).gain, c.gain.value_or(2.0));
    }
}

TEST(CliFlags, TextFlagsAndFirstOccurrence) {
    // Of two --target and two --bitrate flags the first is used, so bitrate is 48000, not 16000.
    auto c = withFlags({"--target", "pc:9000", "--target", "other:1", "--psk", "k", "--device", "Yeti", "--name",
                        "Rig", "--bitrate", "48000", "--bitrate", "16000"});
    EXPECT_EQ(c.target, "pc:9000");
    EXPECT_EQ(c.psk, "k");
    EXPECT_EQ(c.inputDevice, "Yeti");
    EXPECT_EQ(c.name, "Rig");
    EXPECT_EQ(c.bitrate, 48000);

    auto last = withFlags({"--gain", "3", "--target"});
    EXPECT_EQ(last.target, "file:1") << "a flag without a value is ignored";
    EXPECT_EQ(last.gain, 3.0);

    // With no flags the Config equals the file's one field for field.
    EXPECT_EQ(withFlags({}), fromFile());
}

TEST(CliFlags, GamepadSwitch) {
    struct Case {
        Strings flags;
        std::optional<bool> start;
        std::optional<bool> gamepad;
    };
    // With both switches present, false wins in either order and over whatever the file held; a
    // single switch sets its value, and none leaves the file's value, even when that is absent.
    const Case cases[] = {
        {{"--no-gamepad", "--gamepad"}, true, false},
        {{"--gamepad", "--no-gamepad"}, true, false},
        {{"--gamepad"}, false, true},
        {{"--gamepad"}, std::nullopt, true},
        {{"--no-gamepad"}, std::nullopt, false},
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Config config;
        config.gamepad = c.start;
        CLI::applyFlags(config, Arguments::parse(c.flags));
        EXPECT_EQ(config.gamepad, c.gamepad);
    }
}

TEST(CliFlags, ForwardListIsNormalised) {
    struct Case {
        const char* list;
        Strings stored;
    };
    const Case cases[] = {
        {"054c:0ce6, 046d:c52b,,", {"054C:0CE6", "046D:C52B"}},
        {"", {}},
        {" , ,", {}},
        {"bad, 0x1:2, 054C:0CE6:SN:1", {"054C:0CE6:SN:1"}},
        {"054C:0CE6:\t,1:2:3,4:5,6:7,8:9", {"054C:0CE6", "0001:0002:3", "0004:0005", "0006:0007", "0008:0009"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // Entries are trimmed, upper-cased and padded to four hex digits per id; empty entries,
        // malformed ones and a 0x prefix are dropped, and an empty trailing serial is cut off.
        EXPECT_EQ(withFlags({"--forward", c.list}).forwardedDevices, c.stored);
    }
    // --forward without a value keeps the file's list rather than clearing it.
    EXPECT_EQ(withFlags({"--forward"}).forwardedDevices, Strings{"046D:C52B"});
}

class CliResolve : public ::testing::Test {
protected:
    void SetUp() override {
        // Remembers the real values so TearDown can put them back, or unset them when they were
        // absent, since the environment outlives the test.
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
        if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) savedXdg_ = xdg;
        ::setenv("HOME", (temp_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (temp_ / "xdg").c_str(), 1);
        L::select(AppLanguage::en);
    }
    void TearDown() override {
        savedHome_ ? ::setenv("HOME", savedHome_->c_str(), 1) : ::unsetenv("HOME");
        savedXdg_ ? ::setenv("XDG_CONFIG_HOME", savedXdg_->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    }
    std::optional<CLI::Resolved> resolve(Strings arguments) {
        out_.str("");
        err_.str("");
        // Both streams are cleared first so each call's output is checked on its own.
        return CLI::resolveConfig(Arguments::parse(std::move(arguments)), Console{out_, err_});
    }
    void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    testing::TempFolder temp_;
    std::optional<std::string> savedHome_, savedXdg_;
    std::ostringstream out_, err_;
};

TEST_F(CliResolve, ConfigPath) {
    auto xdgPath = temp_ / "xdg/tessavane/config.json";
    // With no flag the path is tessavane/config.json under the redirected XDG_CONFIG_HOME.
    EXPECT_EQ(resolve({})->path, xdgPath);
    EXPECT_EQ(resolve({"--config"})->path, xdgPath) << "--config without a value is ignored";
    // A leading ~ is replaced by HOME, either alone or followed by a path.
    EXPECT_EQ(resolve({"--config", "~/my.json"})->path, temp_ / "home/my.json");
    EXPECT_EQ(resolve({"--config", "~"})->path, temp_ / "home");
    // The first --config wins.
    EXPECT_EQ(resolve({"--config", "/a/b.json", "--config", "/c.json"})->path, "/a/b.json");
}

TEST_F(CliResolve, FileThenFlags) {
    auto none = resolve({"--target", "pc:1"});
    ASSERT_TRUE(none);
    Config expected;
    expected.target = "pc:1";
    // A missing default file is not an error: the result is a default Config with the flags
    // applied.
    EXPECT_EQ(none->config, expected);

    write(temp_ / "xdg/tessavane/config.json", R"({"target": "file:1", "bitrate": 24000, "gamepad": true})");
    // The bad bitrate keeps the file's 24000, and --no-gamepad wins over both --gamepad and the
    // file's true.
    auto resolved = resolve({"--bitrate", "abc", "--no-gamepad", "--gamepad", "--psk", "k"});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->config.target, "file:1");
    EXPECT_EQ(resolved->config.bitrate, 24000);
    EXPECT_EQ(resolved->config.gamepad, false);
    EXPECT_EQ(resolved->config.psk, "k");
    EXPECT_EQ(out_.str() + err_.str(), "");
}

TEST_F(CliResolve, UnreadableFileIsReportedOnce) {
    auto path = temp_ / "bad.json";
    const std::string text = R"({"bitrate": "fast"})";
    write(path, text);
    std::string reason;
    try {
        // Takes the decoder's own reason so the expected message does not hard-code it.
        Config::decode(text);
    } catch (const ConfigDecodeError& e) {
        reason = e.what();
    }
    ASSERT_FALSE(reason.empty());
    // A decode failure makes resolveConfig return nothing and print one line naming the path and
    // that reason.
    EXPECT_FALSE(resolve({"--config", path.string()}));
    EXPECT_EQ(err_.str(), "tessavane: " + L::t("config.unreadable", path.string(), reason) + "\n");
    EXPECT_EQ(out_.str(), "");

    auto folder = temp_ / "folder.json";
    std::filesystem::create_directories(folder);
    // A folder fails while reading, with a reason that is not known in advance, so only the
    // message up to the reason is compared.
    EXPECT_FALSE(resolve({"--config", folder.string()}));
    EXPECT_TRUE(err_.str().starts_with("tessavane: " + L::t("config.unreadable", folder.string(), "")))
        << err_.str();
}

}  // namespace
}  // namespace tessavane
