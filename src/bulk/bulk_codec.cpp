/*
 * Encodes and decodes the payloads of the offer, chunk, ack and done packets as little-endian
 * fields at fixed offsets, and keeps their text well-formed UTF-8 on both sides. Encoders cut
 * descriptions and refusal reasons at a character boundary. Decoders reject lengths or enum bytes
 * out of range and turn invalid UTF-8 into U+FFFD. An offer is laid out as id at 0, kind at 4,
 * format at 5, size at 6, chunk count at 10, a 32-byte hash at 14, a 2-byte description length at
 * 46, then the text. An ack is laid out as id at 0, accepted at 4, firstMissing at 5 and count at
 * 9, then the list.
 */
#include "bulk/bulk_codec.h"

#include <algorithm>

namespace tessavane::BulkCodec {

namespace {

// A UTF-8 continuation byte has the form 10xxxxxx.
bool isContinuation(std::uint8_t b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

std::string_view cutDescription(std::string_view utf8) {
    if (utf8.size() <= kBulkMaxDescription) return utf8;
    std::size_t cut = kBulkMaxDescription;
    // A continuation byte just past the limit means a character straddles the cut, so the cut
    // moves back to that character's lead byte. For example, a 3-byte character at 255..257 with a
    // limit of 256 gives a cut of 255.
    if (isContinuation(std::uint8_t(utf8[cut]))) {
        cut = 0;
        for (std::size_t i = kBulkMaxDescription - 1; i >= 1; --i) {
            if (!isContinuation(std::uint8_t(utf8[i]))) {
                cut = i;
                break;
            }
        }
    }
    return utf8.substr(0, cut);
}

std::string repairUtf8(std::string_view in) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto b = std::uint8_t(in[i]);
        if (b < 0x80) {
            out.push_back(char(b));
            ++i;
            continue;
        }
        std::size_t need;
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // Lead bytes are checked with the narrowed second-byte ranges of standard UTF-8. E0 and F0
        // exclude overlong forms, ED excludes surrogates and F4 excludes code points above
        // U+10FFFF. Any other non-ASCII lead is replaced one byte at a time.
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        // Replace the longest valid prefix of a sequence that breaks off, as one character.
        std::size_t j = 1;
        for (; j <= need && i + j < in.size(); ++j) {
            auto c = std::uint8_t(in[i + j]);
            bool ok = j == 1 ? (c >= lo && c <= hi) : isContinuation(c);
            if (!ok) break;
        }
        // When j falls short, it stops at the offending byte, and only the valid prefix is
        // skipped. For E2 82 41, one U+FFFD is written and then 'A' is kept as its own character.
        if (j == need + 1) out.append(in.substr(i, need + 1));
        else out += replacement;
        i += j;
    }
    return out;
}

Bytes encode(const BulkOffer& offer) {
    std::string_view description = cutDescription(offer.description);
    Bytes out;
    out.reserve(offerHeadSize + description.size());
    appendLE<std::uint32_t>(out, offer.transferID);
    out.push_back(std::uint8_t(offer.kind));
    out.push_back(std::uint8_t(offer.format));
    appendLE<std::uint32_t>(out, offer.size);
    appendLE<std::uint32_t>(out, offer.chunkCount);
    append(out, offer.hash);
    // This cannot overflow, because cutDescription has already limited the length to 256 bytes.
    appendLE<std::uint16_t>(out, std::uint16_t(description.size()));
    append(out, asBytes(description));
    return out;
}

std::optional<BulkOffer> decodeOffer(ByteView p) {
    if (p.size() < offerHeadSize) return std::nullopt;
    std::size_t n = readLE<std::uint16_t>(p, 46);
    // No sender writes more description than this; a longer one is not an offer.
    if (n > kBulkMaxDescription || p.size() < offerHeadSize + n) return std::nullopt;
    std::uint8_t kind = p[4], format = p[5];
    // Only kind 1–2 and format 1–3 map to known enum values.
    if (kind < 1 || kind > 2 || format < 1 || format > 3) return std::nullopt;
    BulkOffer offer;
    offer.transferID = readLE<std::uint32_t>(p, 0);
    offer.kind = BulkKind(kind);
    offer.format = BulkFormat(format);
    offer.size = readLE<std::uint32_t>(p, 6);
    offer.chunkCount = readLE<std::uint32_t>(p, 10);
    std::copy_n(p.begin() + 14, 32, offer.hash.begin());
    offer.description = repairUtf8({reinterpret_cast<const char*>(p.data()) + offerHeadSize, n});
    return offer;
}

Bytes encodeChunk(std::uint32_t transferID, std::uint32_t index, ByteView data) {
    Bytes out;
    out.reserve(chunkHeadSize + data.size());
    appendLE(out, transferID);
    appendLE(out, index);
    append(out, data);
    return out;
}

Bytes encode(const BulkAck& ack) {
    // At most kBulkMaxListed entries are written; the rest can be reported by later acks.
    std::size_t n = std::min(kBulkMaxListed, ack.missing.size());
    Bytes out;
    out.reserve(ackHeadSize + 4 * n);
    appendLE(out, ack.transferID);
    out.push_back(ack.accepted ? 1 : 0);
    appendLE(out, ack.firstMissing);
    appendLE<std::uint16_t>(out, std::uint16_t(n));
    for (std::size_t i = 0; i < n; ++i) appendLE(out, ack.missing[i]);
    // The reason tail is written only on a refusal with a non-empty reason, so accepted acks stay
    // at the head plus the list.
    if (!ack.accepted && !ack.reason.empty()) {
        std::string_view reason = cutDescription(ack.reason);
        appendLE<std::uint16_t>(out, std::uint16_t(reason.size()));
        append(out, asBytes(reason));
    }
    return out;
}

std::optional<BulkAck> decodeAck(ByteView p) {
    if (p.size() < ackHeadSize) return std::nullopt;
    std::size_t n = readLE<std::uint16_t>(p, 9);
    if (n > kBulkMaxListed || p.size() < ackHeadSize + 4 * n) return std::nullopt;
    BulkAck ack;
    ack.transferID = readLE<std::uint32_t>(p, 0);
    // Any byte other than exactly 1 reads as a refusal.
    ack.accepted = p[4] == 1;
    ack.firstMissing = readLE<std::uint32_t>(p, 5);
    ack.missing.resize(n);
    for (std::size_t i = 0; i < n; ++i) ack.missing[i] = readLE<std::uint32_t>(p, ackHeadSize + 4 * i);
    // A refusal may say why after the list; anything else there is ignored.
    const std::size_t at = ackHeadSize + 4 * n;
    // A reason that is longer than the limit or truncated leaves ack.reason empty, and the ack
    // itself is still returned.
    if (!ack.accepted && p.size() >= at + 2) {
        const std::size_t length = readLE<std::uint16_t>(p, at);
        if (length <= kBulkMaxDescription && p.size() >= at + 2 + length)
            ack.reason = cutDescription(repairUtf8({reinterpret_cast<const char*>(p.data()) + at + 2, length}));
        // Shown and logged as one line: nothing in it may start another.
        for (char& c : ack.reason)
            if ((c >= 0 && c < 0x20) || c == 0x7F) c = ' ';
    }
    return ack;
}

Bytes encodeDone(std::uint32_t transferID) {
    // The payload is the 4-byte id alone, matching doneSize.
    Bytes out;
    appendLE(out, transferID);
    return out;
}

}  // namespace tessavane::BulkCodec
