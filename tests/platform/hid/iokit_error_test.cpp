/*
 * Checks how IOKit return codes are shown: describe() gives a fixed hex form plus the constant
 * name when known, and only a few codes map to a hint key with translated text.
 */
#include "platform/iokit_error.h"

#include <gtest/gtest.h>

#include "text/l.h"

namespace tessavane {
namespace {

// Always 0x and eight upper-case hex digits, so 0x1A is padded to 0x0000001A; codes without a
// known name get no suffix.
TEST(HidIOKitError, DescribeGivesEightDigitsAndTheNameWhenThereIsOne) {
    EXPECT_EQ(IOKitError::describe(kIOReturnExclusiveAccess), "0xE00002C5 kIOReturnExclusiveAccess");
    EXPECT_EQ(IOKitError::describe(kIOReturnSuccess), "0x00000000 kIOReturnSuccess");
    EXPECT_EQ(IOKitError::describe(kIOReturnNotFound), "0xE00002F0 kIOReturnNotFound");
    EXPECT_EQ(IOKitError::describe(0xE0000001), "0xE0000001");
    EXPECT_EQ(IOKitError::describe(0x1A), "0x0000001A");
}

TEST(HidIOKitError, OnlyFiveCodesHaveAHintAndEachHintHasText) {
    // English is selected so that reason() returns real text that can be compared with its key.
    L::select(AppLanguage::en);
    const std::pair<IOReturn, const char*> hinted[] = {
        {kIOReturnNotPrivileged, "iokit.notPermitted"}, {kIOReturnNotPermitted, "iokit.notPermitted"},
        {kIOReturnExclusiveAccess, "iokit.busy"},       {kIOReturnNotOpen, "iokit.notOpen"},
        {kIOReturnNoDevice, "iokit.notAttached"},
    };
    for (auto [code, key] : hinted) {
        EXPECT_EQ(IOKitError::hintKey(code), key);
        auto text = IOKitError::reason(code);
        ASSERT_TRUE(text);
        EXPECT_NE(*text, key) << "no English text for " << key;
    }
    // General errors such as Busy and NotAttached, and unknown codes, give no reason at all.
    for (IOReturn code : {kIOReturnSuccess, kIOReturnError, kIOReturnBusy, kIOReturnNotAttached, 0xE0000001u})
        EXPECT_FALSE(IOKitError::reason(code)) << IOKitError::describe(code);
    // The permission hint tells a Linux user about the udev rule.
    EXPECT_NE(IOKitError::reason(kIOReturnNotPrivileged)->find("70-tessavane-controllers.rules"), std::string::npos);
}

}  // namespace
}  // namespace tessavane
