#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/bytes.h"

namespace tessavane::test_peer {

// The receiver's extras the options ask for, kept alive by the returned object:
//   --pair-code CODE   serve pairing for this code (port --pair-port, 47703 by default,
//                      behaviour --pair-mode sealed|answer-all|refuse|clear|500|silent|flood,
//                      machine name --pair-name)
//   --advertise NAME   announce the receiver by DNS-SD under this instance name
// Nothing, with the reason in *error, when one of them cannot start.
std::shared_ptr<void> startPairingExtras(const std::map<std::string, std::string>& options, const Bytes& key,
                                         const std::string& address, std::uint16_t receiverPort, std::string* error);

}  // namespace tessavane::test_peer
