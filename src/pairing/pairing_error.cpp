/*
 * Turns each PairingError case into its localised message and keeps it for what(), which must not
 * throw.
 */
#include "pairing/pairing_error.h"

#include "pairing/pairing_seal.h"
#include "text/l.h"

namespace tessavane {

std::string PairingError::description() const {
    switch (kind_) {
        case Case::version: return L::t("pairing.error.version", detail_, L::integer(PairingSeal::version));
        case Case::unreachable: return L::t("pairing.error.unreachable", detail_);
        case Case::notALink: return L::t("pairing.error.notALink");
        case Case::malformed: return L::t("pairing.error.malformed");
        case Case::badKey: return L::t("pairing.error.badKey");
        case Case::refused: return L::t("pairing.error.refused");
        case Case::badAnswer: return L::t("pairing.error.badAnswer");
        case Case::plaintext: return L::t("pairing.error.plaintext");
    }
    return {};
}

const char* PairingError::what() const noexcept {
    try {
        // The text is stored in the member so the returned pointer outlives this call until the
        // next what() on the same error; if localisation throws, a fixed English text is used.
        text_ = description();
    } catch (...) {
        text_ = "pairing failed";
    }
    return text_.c_str();
}

}  // namespace tessavane
