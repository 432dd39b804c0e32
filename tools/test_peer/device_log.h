#pragma once

#include "common/bytes.h"
#include "core/wire/header.h"

namespace tessavane::test_peer {

// One line on standard output per device datagram, for tests that watch the peer from
// outside: "device attach D KIND:HEX ...", "device input D INDEX HEX t=MICROS",
// "device detach D t=MICROS". The time is CLOCK_MONOTONIC in microseconds, so a test in the same
// machine can measure how long a report took to arrive.
void printDeviceDatagram(Wire::PacketType type, ByteView payload);

}  // namespace tessavane::test_peer
