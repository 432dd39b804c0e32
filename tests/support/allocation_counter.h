#pragma once

// Linking this replaces the global operator new/delete with a pair that
// counts every allocation, so a test or benchmark can show that a hot path
// allocates nothing (or only what it must). Use it in a binary of its own:
// the replacement applies to the whole program.

namespace tessavane::testing {

// Allocations made so far by every thread.
long allocationCount();

// Allocations made so far by the calling thread only, for paths whose
// helper threads (timers, sockets) would blur the count.
long threadAllocationCount();

}  // namespace tessavane::testing
