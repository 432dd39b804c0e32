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

}  // namespace tessavane::testing
