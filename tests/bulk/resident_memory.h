#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace tessavane::testing {

// This process's resident memory, in bytes.
inline std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// A sanitizer's shadow memory and quarantine inflate resident memory far beyond
// anything the code under test holds, so bounds on it are only checked without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentMemoryIsOurs = false;
#else
inline constexpr bool kResidentMemoryIsOurs = true;
#endif

}  // namespace tessavane::testing
