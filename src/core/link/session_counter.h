#pragma once

// Session identifiers for the links made under one key. The nonce of every
// datagram is session, sequence and direction, so two links that drew the same
// session under one key would reuse the cipher's keystream. Random draws collide
// after some thousands of starts; these come from a counter kept in the state
// folder instead, one per key, advanced under a file lock so that two processes
// never take the same value.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/bytes.h"

namespace tessavane {

// The next session (never 0) for `key`, counted in a file under `folder`. When
// that file cannot be kept the session is random, and `print` hears so once per process.
std::uint32_t nextSession(ByteView key, const std::filesystem::path& folder,
                          const std::function<void(const std::string&)>& print);

}  // namespace tessavane
