// Runs the built executable the way a person would, each time with its own
// HOME and XDG_CONFIG_HOME.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/run_process.h"
#include "core/config/config.h"
#include "support/temp_folder.h"
#include "crypto/crypto.h"
#include "text/l.h"

namespace tessavane {
namespace {

using Strings = std::vector<std::string>;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which is why
// the help test first asserts that the fixture is not empty.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TessavaneProcess : public ::testing::Test {
protected:
    // Selects English so that texts built with L::t match what the child prints. Only the home
    // folder is made, so no config file exists unless a test writes one.
    void SetUp() override {
        L::select(AppLanguage::en);
        std::filesystem::create_directories(temp_ / "home");
    }

    // The child sees only these variables: a private HOME and XDG_CONFIG_HOME under the temp
    // folder, a fixed locale and a short PATH.
    testing::ProcessResult run(const Strings& arguments) {
        return testing::runProcess(TESSAVANE_BINARY, arguments,
                                   {{"HOME", (temp_ / "home").string()},
                                    {"XDG_CONFIG_HOME", (temp_ / "xdg").string()},
                                    {"LANG", "C.UTF-8"},
                                    {"PATH", "/usr/bin:/bin"}});
    }

    // Where the program looks for its config when no --config is given:
    // XDG_CONFIG_HOME/tessavane/config.json.
    std::filesystem::path defaultPath() const { return temp_ / "xdg/tessavane/config.json"; }

    void writeDefault(const std::string& text) {
        std::filesystem::create_directories(defaultPath().parent_path());
        std::ofstream(defaultPath()) << text;
    }

    // A base64 key with the given number of random bytes. The tests treat 32 bytes as a good key
    // and 31 as a bad one.
    static std::string key(std::size_t bytes) { return crypto::base64Encode(crypto::randomBytes(bytes)); }

    testing::TempFolder temp_;
};

TEST_F(TessavaneProcess, HelpIsPrintedByteForByte) {
    const auto expected = readFile(TESSAVANE_HELP_FIXTURE);
    ASSERT_FALSE(expected.empty());
    // Help given as a command, as a flag, and as -h after a subcommand must all print the same
    // fixture.
    for (const Strings& arguments : {Strings{"help"}, Strings{"--help"}, Strings{"keygen", "-h"}}) {
        auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(TessavaneProcess, KeygenPrintsFreshKeys) {
    auto first = run({"keygen"});
    auto second = run({"keygen"});
    for (const auto* result : {&first, &second}) {
        EXPECT_EQ(result->exitCode, 0);
        EXPECT_EQ(result->err, "");
        // 32 bytes in base64 take 44 characters (11 groups of 4, the last padded), plus the
        // newline makes 45.
        ASSERT_EQ(result->out.size(), 45u) << result->out;
        EXPECT_EQ(result->out.back(), '\n');
        auto bytes = crypto::base64Decode(result->out.substr(0, 44));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), 32u);
    }
    // Each run draws new random bytes, so two keys must differ.
    EXPECT_NE(first.out, second.out);
}

TEST_F(TessavaneProcess, InitWritesWhatItWasGiven) {
    auto path = temp_ / "elsewhere/config.json";
    auto psk = key(32);
    auto result = run({"init", "--target", "[fe80::1]:9000", "--psk", psk, "--config", path.string(), "--name", "Rig",
                       "--bitrate", "48000", "--gain", "1.5", "--loss", "20", "--device", "Yeti", "--gamepad",
                       "--forward", "054c:0ce6, 046d:c52b,,"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "config written: " + path.string() + "\n");
    EXPECT_EQ(result.err, "");

    Config expected;
    expected.target = "[fe80::1]:9000";
    expected.psk = psk;
    expected.name = "Rig";
    expected.bitrate = 48000;
    expected.gain = 1.5;
    expected.expectedLossPercent = 20;
    expected.inputDevice = "Yeti";
    expected.gamepad = true;
    // --forward takes a comma-separated list: spaces and empty items are dropped and the IDs are
    // stored upper-case.
    expected.forwardedDevices = Strings{"054C:0CE6", "046D:C52B"};
    EXPECT_EQ(Config::load(path), expected);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The file holds the key, so only its owner may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TessavaneProcess, InitKeepsTheFileAndItsOwnSettings) {
    // Settings that init is not given (target, language, clipboard, theme) must survive, while the
    // key is replaced.
    writeDefault(R"({"target": "old:1", "language": "en", "clipboard": false, "theme": "dark"})");
    auto psk = key(32);
    auto result = run({"init", "--psk", psk});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "config written: " + defaultPath().string() + "\n");
    auto saved = Config::load(defaultPath());
    EXPECT_EQ(saved.target, "old:1");
    EXPECT_EQ(saved.psk, psk);
    EXPECT_EQ(saved.clipboard, false);
    EXPECT_EQ(saved.theme, "dark");
}

TEST_F(TessavaneProcess, InitRefusesBadInput) {
    struct Case {
        Strings arguments;
        const char* key;
    };
    // A 31-byte key and a missing key are both a bad key, and a missing or valueless --target
    // means no address. In every case nothing is printed to stdout and no config file is created.
    const Case cases[] = {
        {{"init", "--target", "pc:1", "--psk", key(31)}, "config.error.badKey"},
        {{"init", "--target", "pc:1"}, "config.error.badKey"},
        {{"init", "--psk", key(32)}, "config.error.noAddress"},
        {{"init", "--psk", key(32), "--target"}, "config.error.noAddress"},
    };
    for (const auto& c : cases) {
        auto result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "tessavane: " + L::t(c.key) + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(std::filesystem::exists(defaultPath()));
    }
}

TEST_F(TessavaneProcess, ErrorsFollowTheConfiguredLanguage) {
    writeDefault(R"({"language": "ru"})");
    // The config selects Russian, so the child's error must equal the Russian text and differ from
    // the English one.
    auto result = run({"init", "--target", "pc:1", "--psk", "short"});
    L::select(AppLanguage::ru);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "tessavane: " + L::t("config.error.badKey") + "\n");
    L::select(AppLanguage::en);
    EXPECT_NE(result.err, "tessavane: " + L::t("config.error.badKey") + "\n");
}

TEST_F(TessavaneProcess, UnreadableConfigStopsEveryInvocation) {
    // "bitrate" is a string where a number is expected. Decoding the text here yields the exact
    // reason the program must print.
    const std::string broken = R"({"language": "en", "bitrate": "fast")";
    std::string reason;
    try {
        Config::decode(broken);
    } catch (const ConfigDecodeError& e) {
        reason = e.what();
    }
    ASSERT_FALSE(reason.empty());

    writeDefault(broken);
    const auto expected = "tessavane: " + L::t("config.unreadable", defaultPath().string(), reason) + "\n";
    // Every invocation fails on the unreadable config before doing its own work, including help,
    // keygen, no command and an unknown one.
    for (const Strings& arguments : {Strings{"help"}, Strings{"--help"}, Strings{"keygen"}, Strings{},
                                     Strings{"init", "--target", "pc:1", "--psk", key(32)}, Strings{"frob"}}) {
        auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, expected);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(readFile(defaultPath()), broken) << "init must not overwrite a file it could not read";

    // Reading fails the same way: a folder where the file should be.
    auto folder = temp_ / "folder.json";
    std::filesystem::create_directories(folder);
    auto result = run({"keygen", "--config", folder.string()});
    EXPECT_EQ(result.exitCode, 1);
    // The reason is left empty and only the start of the message is compared, because the reason
    // given for a folder is not worked out here.
    EXPECT_TRUE(result.err.starts_with("tessavane: " + L::t("config.unreadable", folder.string(), ""))) << result.err;
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace tessavane
