/*
 * Makes a fresh random pairing key, base64-encoded, for the keygen command.
 */
#include "core/cli/cli.h"
#include "crypto/crypto.h"

namespace tessavane::KeyFactory {

std::string newBase64Key() { return crypto::base64Encode(crypto::randomBytes(crypto::kKeySize)); }

}  // namespace tessavane::KeyFactory
