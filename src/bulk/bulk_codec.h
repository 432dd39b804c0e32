#pragma once

// The payloads of the four bulk packets (offer, chunk, ack, done), all
// little-endian. Decoders return nothing for anything malformed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bulk/bulk_types.h"
#include "common/bytes.h"

namespace tessavane::BulkCodec {

inline constexpr std::size_t offerHeadSize = 48;
inline constexpr std::size_t chunkHeadSize = 8;
inline constexpr std::size_t ackHeadSize = 11;
inline constexpr std::size_t doneSize = 4;

Bytes encode(const BulkOffer& offer);
std::optional<BulkOffer> decodeOffer(ByteView payload);

Bytes encodeChunk(std::uint32_t transferID, std::uint32_t index, ByteView data);

// Lists at most the first 256 missing entries. A refusal with a reason adds,
// after the list, 2 bytes of length n and n bytes of UTF-8 (at most 256, cut
// as descriptions are); receivers that know nothing of it ignore the tail.
Bytes encode(const BulkAck& ack);
std::optional<BulkAck> decodeAck(ByteView payload);

Bytes encodeDone(std::uint32_t transferID);

// At most 256 bytes of the description's UTF-8, never splitting a character.
std::string_view cutDescription(std::string_view utf8);
// Invalid sequences become U+FFFD.
std::string repairUtf8(std::string_view bytes);

}  // namespace tessavane::BulkCodec
