#pragma once

// A test that cannot run without something of the machine's (root, a daemon,
// a second file system) says what is missing. On a developer's machine it is
// skipped with that reason; in CI (CI=true), where everything it needs is
// provided, a missing prerequisite is a failure: CTest counts a skip as a pass,
// and a suite that is green without running proves nothing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace tessavane::testing {

inline bool inCI() {
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

}  // namespace tessavane::testing

// Returns from the current function, as GTEST_SKIP does:
//     if (!sway) MISSING_PREREQUISITE("sway did not start: " + why);
#define MISSING_PREREQUISITE(reason)                                  \
    do {                                                              \
        if (::tessavane::testing::inCI()) {                           \
            GTEST_FAIL() << "missing in CI, which must provide it: " << (reason); \
        } else {                                                      \
            GTEST_SKIP() << (reason);                                 \
        }                                                             \
    } while (0)
