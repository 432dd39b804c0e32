#pragma once

// The status vocabulary of every feature card: where a feature stands, with
// what emphasis it is shown, the word on its card and the one action it offers.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessavane {

enum class FeatureState { off, starting, waiting, live, error };
enum class Tone { ok, warn, bad, off, neutral };
enum class StateWord { off, starting, waiting, working, muted, notWorking, unavailable };

std::string_view text(FeatureState state);  // the case name
std::string_view text(StateWord word);      // the case name
std::string_view text(Tone tone);           // the case name

struct FeatureAction {
    std::string id;  // fresh for every action made
    std::string title;
    bool togglesFeature = false;
    std::function<void()> perform;  // runs on the main thread

    static FeatureAction make(std::string title, bool togglesFeature, std::function<void()> perform);
};

struct FeatureStatus {
    FeatureState state = FeatureState::off;
    Tone tone = Tone::off;
    std::string headline;
    std::string detail;
    std::optional<std::string> alert;
    std::optional<StateWord> wordOverride;
    std::optional<FeatureAction> primaryAction;

    // The word on the card: the override, else the state's own word.
    StateWord word() const;
    // Orders statuses from harmless (-1, off) to alarming (4, error).
    int severity() const;
};

// Everything a person sees is the same: the action's id and callback are left
// out, so a status recomputed with a fresh action does not count as a change.
bool sameContent(const FeatureStatus& a, const FeatureStatus& b);

// A fresh identifier in the usual 8-4-4-4-12 form (random, version 4).
std::string makeUuid();

// The localised text of a status's word ("state." + its text form).
std::string stateWordText(const FeatureStatus& status);
std::string stateWordText(StateWord word);

}  // namespace tessavane
