// Every bulk payload decoder on arbitrary bytes: no crash; an offer decodes
// only with a description the format allows, a refusal's reason is one line of
// at most 256 bytes, and whatever decodes survives a round trip through the
// encoder field by field.
#include <cstdlib>

#include "bulk/bulk_codec.h"

using namespace tessavane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteView bytes(data, size);
    if (auto offer = BulkCodec::decodeOffer(bytes)) {
        if (readLE<std::uint16_t>(bytes, 46) > kBulkMaxDescription) std::abort();
        auto again = BulkCodec::decodeOffer(BulkCodec::encode(*offer));
        // Repair may lengthen the text (U+FFFD for each bad byte); the encoder cuts it again.
        if (!again || again->transferID != offer->transferID || again->kind != offer->kind ||
            again->format != offer->format || again->size != offer->size || again->chunkCount != offer->chunkCount ||
            again->hash != offer->hash || again->description != BulkCodec::cutDescription(offer->description))
            std::abort();
    }
    if (auto ack = BulkCodec::decodeAck(bytes)) {
        if (ack->missing.size() > kBulkMaxListed || ack->reason.size() > kBulkMaxDescription) std::abort();
        for (char c : ack->reason)
            if ((c >= 0 && c < 0x20) || c == 0x7F) std::abort();
        if (BulkCodec::decodeAck(BulkCodec::encode(*ack)) != ack) std::abort();
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string repaired = BulkCodec::repairUtf8(text);
    if (BulkCodec::repairUtf8(repaired) != repaired) std::abort();
    std::string_view cut = BulkCodec::cutDescription(repaired);
    if (cut.size() > kBulkMaxDescription) std::abort();
    return 0;
}
