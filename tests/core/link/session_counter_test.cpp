/*
 * Tests nextSession, which gives out a session number per key from a state folder. Calls with one
 * key count up by one, skip 0 on wrap, and keep a separate sequence for each key. When the folder
 * cannot be created, the numbers are random and nonzero, and the problem is printed only once. Two
 * child processes that create senders under one key and share one state location at the same time
 * must between them print 10000 distinct nonzero sessions.
 */
#include "core/link/session_counter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/link/sender.h"
#include "support/live_process.h"
#include "support/temp_folder.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;

TEST(SessionCounter, CountsUpPerKey) {
    testing::TempFolder folder;
    const Bytes key(32, 1), otherKey(32, 2);
    const auto first = nextSession(key, folder.path(), {});
    const auto other = nextSession(otherKey, folder.path(), {});
    EXPECT_NE(first, 0u);
    // The next number is first + 1, or 1 when first + 1 wraps to 0, since 0 is never handed out.
    EXPECT_EQ(nextSession(key, folder.path(), {}), first + 1 == 0 ? 1 : first + 1);
    EXPECT_EQ(nextSession(otherKey, folder.path(), {}), other + 1 == 0 ? 1 : other + 1);
}

TEST(SessionCounter, WithoutAWritableFolderSessionsAreRandomAndThatIsSaidOnce) {
    testing::TempFolder folder;
    // A regular file sits where a folder would be needed, so notAFolder / "tessavane" cannot be
    // created.
    const auto notAFolder = folder.path() / "file";
    std::ofstream(notAFolder) << "in the way";
    std::vector<std::string> told;
    const auto print = [&](const std::string& line) { told.push_back(line); };
    std::set<std::uint32_t> sessions;
    for (int i = 0; i < 8; ++i) sessions.insert(nextSession(Bytes(32, 3), notAFolder / "tessavane", print));
    // Eight calls give eight distinct values, and none is 0.
    EXPECT_EQ(sessions.size(), 8u);
    EXPECT_FALSE(sessions.contains(0u));
    // The fallback is reported once, not once per call.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("cannot keep session numbers in " + (notAFolder / "tessavane").string()), std::string::npos)
        << told[0];
}

// Two processes make senders under one key at the same time, as two instances started together would.
TEST(SessionCounter, TwoProcessesAtOnceNeverShareASession) {
    testing::TempFolder state;
    constexpr int perProcess = 5000;
    // Both variables point at the one temporary folder, so the two children share a state location
    // that no other run touches.
    const std::map<std::string, std::string> environment{{"XDG_STATE_HOME", state.path().string()},
                                                         {"HOME", state.path().string()}};
    // Both children are started before either is waited for, so their calls to nextSession
    // overlap.
    testing::LiveProcess first(SESSION_CHILD, {std::to_string(perProcess)}, environment);
    testing::LiveProcess second(SESSION_CHILD, {std::to_string(perProcess)}, environment);
    ASSERT_EQ(first.wait(90s), 0) << first.err();
    ASSERT_EQ(second.wait(90s), 0) << second.err();

    std::set<std::uint32_t> sessions;
    int lines = 0;
    for (const auto* process : {&first, &second}) {
        std::istringstream out(process->out());
        std::uint32_t session;
        // Each child prints one session per line. Reading until extraction fails collects every
        // number.
        while (out >> session) {
            sessions.insert(session);
            ++lines;
        }
    }
    EXPECT_EQ(lines, 2 * perProcess);
    // The distinct count equals the line count, so no session repeats within a process or across
    // the two.
    EXPECT_EQ(sessions.size(), std::size_t(2 * perProcess));
    EXPECT_FALSE(sessions.contains(0u));
}

}  // namespace
}  // namespace tessavane
