/*
 * Turns device datagram payloads into one printed line each. Byte 0 of every payload names the
 * device. An attach carries an entry count in byte 1, then entries of a kind byte, a two-byte
 * little-endian length and that many bytes. An input carries a four-byte little-endian index
 * before the report. Input and detach lines are stamped with the steady clock in microseconds.
 */
#include "device_log.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace tessavane::test_peer {

namespace {

// Lowercase hex, two digits per byte, high nibble first; e.g. {0x0A, 0xF3} gives "0af3".
std::string hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Reads `size` bytes from offset `at` as a little-endian number, for sizes up to 4; e.g. 0x34,
// 0x12 gives 0x1234. Callers check the bounds before calling.
std::uint32_t le(ByteView bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t(bytes[at + i]) << (8 * i);
    return value;
}

long long monotonicMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void printDeviceDatagram(Wire::PacketType type, ByteView payload) {
    using Type = Wire::PacketType;
    if (payload.empty()) return;
    const unsigned device = payload[0];
    if (type == Type::deviceAttach && payload.size() >= 2) {
        std::string line = "device attach " + std::to_string(device);
        std::size_t at = 2;
        // Stops after the declared count, or once a three-byte entry head no longer fits; e.g.
        // count 2 with a 5-byte payload prints only the device.
        for (unsigned i = 0; i < payload[1] && at + 3 <= payload.size(); ++i) {
            const std::size_t length = le(payload, at + 1, 2);
            // An entry whose length runs past the payload ends the line there, keeping the entries
            // already printed.
            if (at + 3 + length > payload.size()) break;
            line += " " + std::to_string(payload[at]) + ":" + hex(payload.subspan(at + 3, length));
            at += 3 + length;
        }
        std::printf("%s\n", line.c_str());
    } else if (type == Type::deviceInput && payload.size() >= 5) {
        // Needs at least the device byte and the four index bytes; the report itself may be empty.
        std::printf("device input %u %u %s t=%lld\n", device, le(payload, 1, 4), hex(payload.subspan(5)).c_str(),
                    monotonicMicros());
    } else if (type == Type::deviceDetach) {
        std::printf("device detach %u t=%lld\n", device, monotonicMicros());
    }
}

}  // namespace tessavane::test_peer
