/*
 * Checks Config's JSON codec: decode fills defaults for absent or null keys, skips unknown keys
 * and throws ConfigDecodeError naming the key on a wrong type, while encode writes sorted,
 * indented keys and leaves out optional fields that are unset. Range rules for encoder numbers
 * live in checkEncoderNumbers, apart from decoding, so a file with odd numbers still loads.
 * Further tests cover device selection from the forwarding list and gamepad switch, the default
 * path under XDG rules, and reading the pretty hostname from machine-info text.
 */
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/config/config.h"
#include "text/l.h"

namespace tessavane {
namespace {

using nlohmann::json;

// Sets all 18 fields to non-default values so a round trip covers every key; sendRate lies beyond
// 32 bits, so it has to survive as a 64-bit number.
Config everythingSet() {
    Config c;
    c.target = "[fe80::1]:5000";
    c.psk = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    c.inputDevice = "alsa_input.usb-Blue_Yeti";
    c.bitrate = 64000;
    c.gain = 0.25;
    c.expectedLossPercent = 3;
    c.name = "Rig \"quoted\" Ünïcode";
    c.gamepad = false;
    c.forwardedDevices = std::vector<std::string>{"054C:0CE6", "046D:C52B:SN"};
    c.clipboard = true;
    c.files = false;
    c.microphone = true;
    c.theme = "dark";
    c.language = "ru";
    c.peerName = "DESKTOP-1";
    c.paired = true;
    c.sendRate = 5'000'000'000;
    c.autoUpdate = false;
    return c;
}

TEST(ConfigCodec, TargetAndPskOnlyTakeDefaultsAndSaveSixKeys) {
    // Absent keys take defaults: bitrate 32000, gain 1.0, loss 10 and the computer name, while
    // gamepad stays unset.
    auto c = Config::decode(R"({"target": "gamingpc:9000", "psk": "key"})");
    Config expected;
    expected.target = "gamingpc:9000";
    expected.psk = "key";
    EXPECT_EQ(c, expected);
    EXPECT_EQ(c.bitrate, 32000);
    EXPECT_EQ(c.gain, 1.0);
    EXPECT_EQ(c.expectedLossPercent, 10);
    EXPECT_EQ(c.name, Config::computerName());
    EXPECT_FALSE(c.gamepad.has_value());

    auto written = json::parse(c.encode());
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    // nlohmann's json object iterates keys in sorted order; the four fields with defaults are
    // written even though the input left them out.
    EXPECT_EQ(keys, (std::vector<std::string>{"bitrate", "expectedLossPercent", "gain", "name", "psk", "target"}));
    EXPECT_EQ(written["gain"], 1.0);
    // Gain stays a floating-point number in the output, so 1.0 is not written as the integer 1.
    EXPECT_TRUE(written["gain"].is_number_float());
}

TEST(ConfigCodec, EveryKeyRoundTripsPrettyAndSorted) {
    auto c = everythingSet();
    auto text = c.encode();
    EXPECT_EQ(Config::decode(text), c);

    auto written = json::parse(text);
    EXPECT_EQ(written.size(), 18u);
    std::string previous;
    std::size_t lastPosition = 0;
    for (const auto& [key, value] : written.items()) {
        // Keys must increase strictly, and each must start its own line indented by two spaces, in
        // the same order in the text.
        EXPECT_LT(previous, key);
        auto position = text.find("\n  \"" + key + "\": ");
        ASSERT_NE(position, std::string::npos) << key << " is not on its own indented line";
        EXPECT_GT(position, lastPosition);
        lastPosition = position;
        previous = key;
    }
}

TEST(ConfigCodec, AbsentIsKeptApartFromFalse) {
    // An explicit false or empty list is kept apart from absent and written back out, while keys
    // never set stay absent in both directions.
    auto c = Config::decode(R"({"gamepad": false, "paired": false, "forwardedDevices": []})");
    EXPECT_EQ(c.gamepad, false);
    EXPECT_EQ(c.paired, false);
    EXPECT_EQ(c.forwardedDevices, std::vector<std::string>{});
    EXPECT_FALSE(c.clipboard.has_value());
    EXPECT_FALSE(c.autoUpdate.has_value());

    auto written = json::parse(c.encode());
    EXPECT_EQ(written.at("gamepad"), false);
    EXPECT_EQ(written.at("forwardedDevices"), json::array());
    EXPECT_FALSE(written.contains("clipboard"));
    EXPECT_FALSE(written.contains("inputDevice"));
}

TEST(ConfigCodec, NullAndUnknownKeysAreTolerated) {
    // Null counts as absent for every key, and unknown keys, including one differing only in case,
    // are skipped without error.
    auto c = Config::decode(R"({
        "target": null, "bitrate": null, "gain": null, "name": null, "gamepad": null,
        "forwardedDevices": null, "sendRate": null,
        "futureSetting": {"nested": [1, 2, 3]}, "Bitrate": "not ours", "psk": "k"
    })");
    Config expected;
    expected.psk = "k";
    EXPECT_EQ(c, expected);
}

TEST(ConfigCodec, NumbersMustFitTheirField) {
    // Integers beyond 32 bits and negative values still decode; range checks come later.
    auto c = Config::decode(R"({"gain": 2, "bitrate": 510000, "expectedLossPercent": 0, "sendRate": 9000000000})");
    EXPECT_EQ(c.gain, 2.0);
    EXPECT_EQ(c.bitrate, 510000);
    EXPECT_EQ(c.expectedLossPercent, 0);
    EXPECT_EQ(c.sendRate, 9'000'000'000);
    EXPECT_EQ(Config::decode(R"({"gain": -0.5e1})").gain, -5.0);
    EXPECT_EQ(Config::decode(R"({"bitrate": -1})").bitrate, -1);
}

// A value the pipeline cannot take keeps the file readable; starting with it is refused.
TEST(ConfigCodec, EncoderNumbersOutOfRangeReadButAreRefusedForStarting) {
    struct Case {
        const char* json;
        const char* refused;  // the setting named, or nothing
    };
    const Case cases[] = {
        {R"({"bitrate": 5000000000})", "bitrate"},
        {R"({"bitrate": -2147483649})", "bitrate"},
        {R"({"expectedLossPercent": 4294967296})", "expectedLossPercent"},
        {R"({"bitrate": 0})", "bitrate"},
        {R"({"bitrate": -1})", "bitrate"},
        {R"({"expectedLossPercent": -1})", "expectedLossPercent"},
        {R"({"expectedLossPercent": 101})", "expectedLossPercent"},
        {R"({"gain": -0.5})", "gain"},
        {R"({"bitrate": 2147483647, "expectedLossPercent": 100, "gain": 0})", nullptr},
        {R"({"bitrate": 1, "expectedLossPercent": 0, "gain": 8.0})", nullptr},
    };
    // Going by these rows, bitrate must be 1 to 2147483647, loss 0 to 100 and gain not negative; a
    // failure throws ConfigError of kind outOfRange whose text equals outOfRange(name). The two
    // rows without a name sit on the accepted edges.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto config = Config::decode(c.json);
        if (!c.refused) {
            EXPECT_NO_THROW(config.checkEncoderNumbers());
            continue;
        }
        try {
            config.checkEncoderNumbers();
            ADD_FAILURE() << "not refused";
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.kind(), ConfigError::Kind::outOfRange);
            EXPECT_EQ(std::string(error.what()), ConfigError::outOfRange(c.refused).what());
            EXPECT_NE(std::string(error.what()).find(c.refused), std::string::npos) << error.what();
        }
    }
    // Decoding keeps the out-of-range value exactly instead of clamping it.
    EXPECT_EQ(Config::decode(R"({"bitrate": 5000000000})").bitrate, 5'000'000'000);
}

TEST(ConfigCodec, WrongTypeFailsTheWholeDecode) {
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"target", "5"},
        {"psk", "true"},
        {"inputDevice", "1"},
        {"bitrate", "\"32000\""},
        {"bitrate", "32000.5"},
        {"bitrate", "32000.0"},
        {"bitrate", "1e3"},
        {"gain", "\"1.0\""},
        {"gain", "true"},
        {"expectedLossPercent", "10.0"},
        {"name", "[]"},
        {"gamepad", "\"true\""},
        {"gamepad", "1"},
        {"forwardedDevices", "\"054C:0CE6\""},
        {"forwardedDevices", "[1]"},
        {"forwardedDevices", "[\"054C:0CE6\", null]"},
        {"clipboard", "0"},
        {"files", "\"no\""},
        {"microphone", "{}"},
        {"theme", "1"},
        {"language", "false"},
        {"peerName", "{}"},
        {"paired", "\"yes\""},
        {"sendRate", "1.5"},
        {"sendRate", "18446744073709551615"},
        {"autoUpdate", "[]"},
    };
    // Every key rejects a value of the wrong JSON type: integer fields refuse any float form, even
    // 32000.0 or 1e3, list entries must all be strings, and sendRate refuses 18446744073709551615,
    // which is past the signed 64-bit range.
    for (const auto& c : cases) {
        // Builds one object with a valid target plus the case's key; the message has to quote the
        // key name.
        auto text = std::string(R"({"target": "pc:1", ")") + c.key + "\": " + c.value + "}";
        SCOPED_TRACE(text);
        try {
            Config::decode(text);
            ADD_FAILURE() << "decoded";
        } catch (const ConfigDecodeError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.key + "\""), std::string::npos)
                << "the message names the key: " << e.what();
        }
    }
}

TEST(ConfigCodec, NotAnObjectFails) {
    // Besides non-objects and broken syntax, invalid UTF-8, a lone surrogate escape and numbers
    // that overflow a double all throw.
    for (const char* text : {"", "{", "[]", "\"target\"", "null", "42", R"({"target": "a",})", "{\"psk\": \"\xff\"}",
                             R"({"name": "\ud800"})", R"({"gain": -2e308})", R"({"bitrate": 1e999})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Config::decode(text), ConfigDecodeError);
    }
    // The reason a user reads.
    L::select(AppLanguage::en);
    try {
        // A list parses as JSON but is not an object, and gives this English message.
        Config::decode("[1]");
        ADD_FAILURE() << "a list decoded as a configuration";
    } catch (const ConfigDecodeError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "it must hold one JSON object, a list of \"key\": value pairs in curly brackets");
    }
}

TEST(ConfigCodec, NonUtf8TextCannotBeEncoded) {
    Config c;
    c.name = "bad \xff byte";
    // Encoding refuses a name that is not valid UTF-8 with ConfigFileError instead of writing it.
    EXPECT_THROW(c.encode(), ConfigFileError);
}

TEST(ConfigCodec, SelectedDevices) {
    auto dualSense = DeviceIdentity{0x054C, 0x0CE6, std::nullopt};
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> forwarded;
        std::optional<bool> gamepad;
        std::set<DeviceIdentity> selected;
    };
    const Case cases[] = {
        {"nothing", std::nullopt, std::nullopt, {}},
        {"gamepad off", std::nullopt, false, {}},
        {"gamepad alone picks the DualSense", std::nullopt, true, {dualSense}},
        {"an empty list picks nothing", std::vector<std::string>{}, true, {}},
        {"the list, not the switch",
         std::vector<std::string>{"054c:0ce6", "bad", "046D:C52B:SN", "054C:0CE6:", "0x1:2"},
         false,
         {dualSense, DeviceIdentity{0x046D, 0xC52B, "SN"}}},
    };
    // A list, when present, decides alone: entries parse without regard to case, bad ones are
    // skipped and an empty serial counts as none, so 054c:0ce6 and 054C:0CE6: merge into one set
    // entry. Only with no list does gamepad true select the single identity 054C:0CE6.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.forwardedDevices = c.forwarded;
        config.gamepad = c.gamepad;
        EXPECT_EQ(config.selectedDevices(), c.selected);
    }
}

class ConfigEnvironment : public ::testing::Test {
protected:
    // Keeps only variables that were set, so TearDown can unset both and restore just those.
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    void TearDown() override {
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(ConfigEnvironment, DefaultPathFollowsXdg) {
    ::setenv("HOME", "/home/gamer", 1);
    ::setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
    // An absolute XDG_CONFIG_HOME is used directly; a relative or empty one, or none, falls back
    // to HOME/.config.
    EXPECT_EQ(Config::defaultPath(), "/srv/conf/tessavane/config.json");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(Config::defaultPath(), "/home/gamer/.config/tessavane/config.json");
    ::setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(Config::defaultPath(), "/home/gamer/.config/tessavane/config.json");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Config::defaultPath(), "/home/gamer/.config/tessavane/config.json");
}

TEST(ConfigComputerName, PrettyHostnameFromMachineInfo) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Gaming Rig\"\n", "Gaming Rig"},
        {"PRETTY_HOSTNAME='Lena PC'", "Lena PC"},
        {"PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"", "Say \"hi\""},
        {"# PRETTY_HOSTNAME=commented\nCHASSIS=desktop\nPRETTY_HOSTNAME=plain\n", "plain"},
        {"  PRETTY_HOSTNAME=\"indented\"  \r\n", "indented"},
        {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n", "second"},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"CHASSIS=laptop\n", std::nullopt},
        {"", std::nullopt},
    };
    // The last uncommented PRETTY_HOSTNAME wins; either kind of quote is removed with backslash
    // escapes undone, surrounding space and \r are trimmed, and an empty value gives nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(config_paths::prettyHostname(c.text), c.name);
    }
    EXPECT_FALSE(Config::computerName().empty());
}

}  // namespace
}  // namespace tessavane
