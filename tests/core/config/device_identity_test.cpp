/*
 * Checks how DeviceIdentity reads a vendor:product[:serial] selector, writes it back with
 * description(), compares and hashes, decides whether a chosen identity selects a device, and
 * converts to and from JSON. The parse table drives the other checks, since each valid case must
 * also read back equal from its own description, so parse and description stay inverse. An empty
 * serial counts as no serial in make, equality, hashing and description alike.
 */
#include "core/config/device_identity.h"

#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessavane {
namespace {

// One row of the parse table. Invalid rows fill only text and valid, and the other fields keep
// their defaults because they are never read for those rows.
struct SelectorCase {
    const char* text;
    bool valid;
    int vendor = 0;
    int product = 0;
    std::optional<std::string> serial = std::nullopt;
    const char* description = "";
};

TEST(ConfigDeviceIdentity, ParsesSelectors) {
    // Hex digits are read in either case and written upper-case, padded to four digits, so
    // 46d:c52b describes as 046D:C52B. The serial is everything after the second colon, spaces and
    // colons included, and an empty one after a trailing colon counts as none. Each ID must fit 16
    // bits (FFFF passes, 12345 fails). A 0x prefix, a sign, a space or a non-hex digit rejects the
    // whole text.
    const SelectorCase cases[] = {
        {"054C:0CE6", true, 0x054C, 0x0CE6, std::nullopt, "054C:0CE6"},
        {"054c:0ce6", true, 0x054C, 0x0CE6, std::nullopt, "054C:0CE6"},
        {"054c:0ce6:AB:CD", true, 0x054C, 0x0CE6, "AB:CD", "054C:0CE6:AB:CD"},
        {"054C:0CE6:", true, 0x054C, 0x0CE6, std::nullopt, "054C:0CE6"},
        {"46d:c52b", true, 0x046D, 0xC52B, std::nullopt, "046D:C52B"},
        {"1:2:serial with spaces", true, 1, 2, "serial with spaces", "0001:0002:serial with spaces"},
        {"12345:1", false},  // a USB ID has 16 bits
        {"FFFF:FFFF", true, 0xFFFF, 0xFFFF, std::nullopt, "FFFF:FFFF"},
        {"054C", false},
        {":0CE6", false},
        {"054C:", false},
        {"0x54C:0CE6", false},
        {"-54C:0CE6", false},
        {"+54C:0CE6", false},
        {" 054C:0CE6", false},
        {"054C :0CE6", false},
        {"054G:0CE6", false},
        {"FFFFFFFFFF:0CE6", false},
        {"", false},
        {":", false},
        {"::", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto identity = DeviceIdentity::parse(c.text);
        ASSERT_EQ(identity.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(identity->vendorID, c.vendor);
        EXPECT_EQ(identity->productID, c.product);
        EXPECT_EQ(identity->serial, c.serial);
        EXPECT_EQ(identity->description(), c.description);
        EXPECT_EQ(DeviceIdentity::parse(identity->description()), identity) << "description reads back";
    }
}

TEST(ConfigDeviceIdentity, EmptySerialIsNoSerial) {
    auto bare = DeviceIdentity::make(0x054C, 0x0CE6, std::nullopt);
    auto empty = DeviceIdentity::make(0x054C, 0x0CE6, "");
    auto withSerial = DeviceIdentity::make(0x054C, 0x0CE6, "X1");
    EXPECT_EQ(bare, empty);
    EXPECT_NE(bare, withSerial);
    EXPECT_EQ(empty.description(), "054C:0CE6");

    // Hashing must agree with equality: bare, empty and the parsed lower-case selector are one
    // element and withSerial is a second, hence size 2.
    std::unordered_set<DeviceIdentity> set{bare, empty, withSerial, *DeviceIdentity::parse("054c:0ce6")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ConfigDeviceIdentity, AChoiceWithoutASerialNamesEveryDeviceOfItsModel) {
    struct Case {
        const char* chosen;
        const char* device;
        bool selects;
    };
    // A chosen identity with no serial selects every serial of its vendor and product. One with a
    // serial selects only that exact serial, and never a device that has no serial.
    for (const Case& c : std::vector<Case>{{"054C:0CE6", "054C:0CE6:X1", true},
                                           {"054C:0CE6", "054C:0CE6", true},
                                           {"054C:0CE6:X1", "054C:0CE6:X1", true},
                                           {"054C:0CE6:X1", "054C:0CE6:X2", false},
                                           {"054C:0CE6:X1", "054C:0CE6", false},
                                           {"054C:0DF2", "054C:0CE6:X1", false},
                                           {"054D:0CE6", "054C:0CE6", false}}) {
        const auto chosen = *DeviceIdentity::parse(c.chosen);
        const auto device = *DeviceIdentity::parse(c.device);
        EXPECT_EQ(chosen.selects(device), c.selects) << c.chosen << " / " << c.device;
        // The extra 1234:5678 entry matches none of these devices, so isChosen's answer must come
        // from chosen alone.
        EXPECT_EQ(isChosen({*DeviceIdentity::parse("1234:5678"), chosen}, device), c.selects) << c.chosen;
    }
}

TEST(ConfigDeviceIdentity, CodedForm) {
    // An absent serial means no serial key in the object at all. The IDs are plain decimal
    // numbers: 0x054C is 1356 and 0x0CE6 is 3302.
    nlohmann::json bare = DeviceIdentity{0x054C, 0x0CE6, std::nullopt};
    EXPECT_EQ(bare, nlohmann::json::parse(R"({"vendorID": 1356, "productID": 3302})"));
    nlohmann::json full = DeviceIdentity{1, 2, "S"};
    EXPECT_EQ(full, nlohmann::json::parse(R"({"vendorID": 1, "productID": 2, "serial": "S"})"));

    EXPECT_EQ(nlohmann::json::parse(R"({"productID": 2, "vendorID": 1})").get<DeviceIdentity>(),
              (DeviceIdentity{1, 2, std::nullopt}));
    EXPECT_EQ(full.get<DeviceIdentity>(), (DeviceIdentity{1, 2, "S"}));
    // Key order does not matter when reading, but a missing productID throws a json exception
    // rather than taking a default.
    EXPECT_THROW(nlohmann::json::parse(R"({"vendorID": 1})").get<DeviceIdentity>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace tessavane
