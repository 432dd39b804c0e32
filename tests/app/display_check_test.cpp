// Which display Qt is steered to, or why no window can open, from what the session offers.
#include "app/display_check.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "support/run_process.h"
#include "support/temp_folder.h"
#include "text/l.h"

namespace tessavane::InterfaceMode {
namespace {

// A fake session for chooseDisplay: its environment variables, the Qt platform plugins it has
// (both by default) and the socket paths that answer a connection (by default only
// /run/user/1000/wayland-0).
struct Session {
    std::map<std::string, std::string> environment;
    std::set<std::string> plugins = {"wayland", "xcb"};
    std::set<std::string> listening = {"/run/user/1000/wayland-0"};
};

// Builds a DisplayProbe whose three callbacks read only from the session, so chooseDisplay never
// sees the real environment. When asked is given, each socket path probed is appended to it in
// order.
DisplayChoice choose(const Session& session, std::vector<std::string>* asked = nullptr) {
    DisplayProbe probe;
    probe.environment = [&session](const char* name) -> const char* {
        auto it = session.environment.find(name);
        // A variable the session lacks comes back as nullptr, the way getenv reports an unset
        // variable.
        return it == session.environment.end() ? nullptr : it->second.c_str();
    };
    probe.hasPlugin = [&session](const std::string& platform) { return session.plugins.count(platform) > 0; };
    probe.answers = [&session, asked](const std::string& path) {
        if (asked) asked->push_back(path);
        return session.listening.count(path) > 0;
    };
    return chooseDisplay(probe);
}

// A Wayland session whose socket resolves to /run/user/1000/wayland-0, the one path a default
// Session answers on.
const std::map<std::string, std::string> wayland = {{"WAYLAND_DISPLAY", "wayland-0"},
                                                     {"XDG_RUNTIME_DIR", "/run/user/1000"}};
// Adds the entries of more to a copy of base. std::map::insert leaves a key that base already
// holds unchanged, so this only adds new variables.
std::map<std::string, std::string> with(std::map<std::string, std::string> base,
                                        const std::map<std::string, std::string>& more) {
    base.insert(more.begin(), more.end());
    return base;
}

// Each case gives a session, the platform Qt must be steered to (none means Qt's own choice
// stands), and words the one-line problem must contain.
TEST(DisplayCheck, QtKeepsItsChoiceWhereItWorksAndGoesToX11WhereWaylandCannot) {
    L::select(AppLanguage::en);
    struct Case {
        const char* what;
        Session session;
        std::optional<std::string> platform;
        std::vector<std::string> problemSays;  // empty: a window can open
    };
    const std::vector<Case> cases = {
        {"a working Wayland desktop", {wayland}, {}, {}},
        {"Wayland and XWayland, both working", {with(wayland, {{"DISPLAY", ":0"}})}, {}, {}},
        {"no Wayland plugin, XWayland beside it", {with(wayland, {{"DISPLAY", ":0"}}), {"xcb"}}, "xcb", {}},
        {"no Wayland plugin and no X server", {wayland, {"xcb"}}, {}, {"qt6-wayland", "--headless"}},
        {"a compositor that is gone, XWayland set", {with(wayland, {{"DISPLAY", ":0"}}), {"wayland", "xcb"}, {}},
         "xcb", {}},
        {"a compositor that is gone and nothing else", {wayland, {"wayland", "xcb"}, {}}, {},
         {"wayland-0", "--headless"}},
        {"X11 alone", {{{"DISPLAY", ":1"}}}, {}, {}},
        {"X11 alone without its plugin", {{{"DISPLAY", ":1"}}, {"wayland"}}, {}, {"libqt6gui6", "--headless"}},
        {"a platform the person named", {with(wayland, {{"QT_QPA_PLATFORM", "offscreen"}}), {}}, {}, {}},
        {"no runtime folder to find the socket in", {{{"WAYLAND_DISPLAY", "wayland-0"}}}, {}, {"wayland-0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto choice = choose(c.session);
        EXPECT_EQ(choice.platform, c.platform);
        // A problem is expected exactly when problemSays is not empty. The streamed text shows any
        // unexpected problem when this fails.
        EXPECT_EQ(choice.problem.has_value(), !c.problemSays.empty()) << choice.problem.value_or("");
        for (const auto& word : c.problemSays) EXPECT_NE(choice.problem.value_or("").find(word), std::string::npos) << word;
        // The problem is printed as a single line, so it may hold no newline.
        if (choice.problem) EXPECT_EQ(choice.problem->find('\n'), std::string::npos) << "one line";
    }
}

TEST(DisplayCheck, TheSocketIsLookedForWhereTheWaylandLibraryLooks) {
    std::vector<std::string> asked;
    choose({wayland}, &asked);
    // A bare WAYLAND_DISPLAY name is joined to XDG_RUNTIME_DIR, and an absolute one is used as it
    // stands. So the two runs probe /run/user/1000/wayland-0 and then /tmp/elsewhere/wl.
    choose({{{"WAYLAND_DISPLAY", "/tmp/elsewhere/wl"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}}, &asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"/run/user/1000/wayland-0", "/tmp/elsewhere/wl"}));
}

// The program itself, on a Wayland session whose compositor is gone: one line and status 1,
// not Qt's abort, and no instance is ended on the way.
TEST(DisplayCheck, TheProgramSaysWhyItCannotOpenAWindowAndExits1) {
    testing::TempFolder temp;
    std::filesystem::create_directories(temp / "run");
    // The runtime folder exists but holds no wayland-gone socket, and DISPLAY is unset, so no X11
    // fallback is available.
    const auto result = testing::runProcess(TESSAVANE_BINARY, {},
                                            {{"HOME", temp.path().string()},
                                             {"XDG_CONFIG_HOME", (temp / "config").string()},
                                             {"XDG_RUNTIME_DIR", (temp / "run").string()},
                                             {"WAYLAND_DISPLAY", "wayland-gone"},
                                             {"LANG", "C.UTF-8"},
                                             {"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // All of stderr is the program name plus the localised message naming the missing socket,
    // followed by one newline.
    EXPECT_EQ(result.err, "tessavane: " + L::t("interface.noDisplay", "wayland-gone") + "\n");
    EXPECT_NE(result.err.find("--headless"), std::string::npos);
    // "interface up" is absent from stdout, so the program stopped before its interface started.
    EXPECT_EQ(result.out.find("interface up"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tessavane::InterfaceMode
