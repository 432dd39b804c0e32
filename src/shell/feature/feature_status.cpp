/*
 * Turns feature statuses into the words, order and comparisons the interface needs. The text()
 * overloads give each enum case its own name, and stateWordText() looks that name up under
 * "state." in the localised strings. word() picks the word on a card, severity() ranks statuses so
 * the worst can be chosen, and sameContent() decides whether a new status is worth announcing.
 * makeUuid() gives each FeatureAction its own id.
 */
#include "shell/feature/feature_status.h"

#include <fmt/format.h>

#include "crypto/crypto.h"
#include "text/l.h"

namespace tessavane {

std::string_view text(FeatureState state) {
    switch (state) {
        case FeatureState::off: return "off";
        case FeatureState::starting: return "starting";
        case FeatureState::waiting: return "waiting";
        case FeatureState::live: return "live";
        case FeatureState::error: return "error";
    }
    // Reached only if the value matches no listed case; "off" is the fallback. The two switches
    // below end the same way.
    return "off";
}

std::string_view text(StateWord word) {
    switch (word) {
        case StateWord::off: return "off";
        case StateWord::starting: return "starting";
        case StateWord::waiting: return "waiting";
        case StateWord::working: return "working";
        case StateWord::muted: return "muted";
        case StateWord::notWorking: return "notWorking";
        case StateWord::unavailable: return "unavailable";
    }
    return "off";
}

std::string_view text(Tone tone) {
    switch (tone) {
        case Tone::ok: return "ok";
        case Tone::warn: return "warn";
        case Tone::bad: return "bad";
        case Tone::off: return "off";
        case Tone::neutral: return "neutral";
    }
    return "off";
}

// Every call makes a fresh id, so two actions with the same title still differ by id.
// Feature::setStatus copies the old id back when the content is unchanged.
FeatureAction FeatureAction::make(std::string title, bool togglesFeature, std::function<void()> perform) {
    return FeatureAction{makeUuid(), std::move(title), togglesFeature, std::move(perform)};
}

StateWord FeatureStatus::word() const {
    // An override wins even over error. Without one, live reads as "working" and error as
    // "notWorking".
    if (wordOverride) return *wordOverride;
    switch (state) {
        case FeatureState::off: return StateWord::off;
        case FeatureState::starting: return StateWord::starting;
        case FeatureState::waiting: return StateWord::waiting;
        case FeatureState::live: return StateWord::working;
        case FeatureState::error: return StateWord::notWorking;
    }
    return StateWord::off;
}

int FeatureStatus::severity() const {
    // Only a live status looks at its tone. For example, live with warn scores 1, so it still
    // ranks below starting (2), while live with ok scores 0.
    switch (state) {
        case FeatureState::off: return -1;
        case FeatureState::live: return tone == Tone::warn ? 1 : 0;
        case FeatureState::starting: return 2;
        case FeatureState::waiting: return 3;
        case FeatureState::error: return 4;
    }
    return -1;
}

// Compares each visible field. The action's id and perform are left out on purpose, because a
// freshly made action always carries a new id.
bool sameContent(const FeatureStatus& a, const FeatureStatus& b) {
    if (a.state != b.state || a.tone != b.tone || a.headline != b.headline || a.detail != b.detail ||
        a.alert != b.alert || a.wordOverride != b.wordOverride)
        return false;
    if (a.primaryAction.has_value() != b.primaryAction.has_value()) return false;
    if (!a.primaryAction) return true;
    return a.primaryAction->title == b.primaryAction->title &&
           a.primaryAction->togglesFeature == b.primaryAction->togglesFeature;
}

std::string makeUuid() {
    // Setting the high nibble of byte 6 to 4 and the top two bits of byte 8 to 10 marks the result
    // as a random version 4 identifier. Dashes go before bytes 4, 6, 8 and 10, and each byte
    // becomes two upper-case hex digits, which yields the 8-4-4-4-12 grouping.
    auto b = crypto::randomBytes(16);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02X}", b[i]);
    }
    return out;
}

std::string stateWordText(StateWord word) { return L::t("state." + std::string(text(word))); }
std::string stateWordText(const FeatureStatus& status) { return stateWordText(status.word()); }

}  // namespace tessavane
