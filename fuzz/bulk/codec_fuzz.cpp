// Every bulk payload decoder on arbitrary bytes: no crash, and whatever
// decodes survives a round trip through the encoder.
#include <cstdlib>

#include "bulk/bulk_codec.h"

using namespace tessavane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteView bytes(data, size);
    if (auto offer = BulkCodec::decodeOffer(bytes)) {
        auto again = BulkCodec::decodeOffer(BulkCodec::encode(*offer));
        if (!again || again->transferID != offer->transferID || again->hash != offer->hash ||
            again->size != offer->size || again->description.size() > kBulkMaxDescription)
            std::abort();
    }
    if (auto ack = BulkCodec::decodeAck(bytes)) {
        if (ack->missing.size() > kBulkMaxListed) std::abort();
        if (BulkCodec::decodeAck(BulkCodec::encode(*ack)) != ack) std::abort();
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string repaired = BulkCodec::repairUtf8(text);
    if (BulkCodec::repairUtf8(repaired) != repaired) std::abort();
    std::string_view cut = BulkCodec::cutDescription(repaired);
    if (cut.size() > kBulkMaxDescription) std::abort();
    return 0;
}
