/*
 * Starts the pairing HTTP service and the DNS-SD advertiser from the command-line options, around
 * a receiver that is already listening. Whichever of them starts is bundled into one Extras,
 * returned as shared_ptr<void> so the caller only has to keep it alive. The pairing link carries
 * the address, receiver port, key in base64url and machine name. On any failure the reason goes to
 * *error, null is returned, and the partly built Extras is destroyed with the services already
 * started in it.
 */
#include "pairing_hook.h"

#include <cstdio>
#include <optional>

#include "common/base64url.h"
#include "crypto/crypto.h"
#include "discovery/discovery_tag.h"
#include "discovery/discovery_txt.h"
#include "dns_sd_advertiser.h"
#include "pairing_service.h"

namespace tessavane::test_peer {

namespace {

// Maps --pair-mode text to a mode; note that "500" selects serverError.
std::optional<PairingService::Mode> modeOf(const std::string& text) {
    static const std::map<std::string, PairingService::Mode> modes = {
        {"sealed", PairingService::Mode::sealed}, {"answer-all", PairingService::Mode::answerAll},
        {"refuse", PairingService::Mode::refuse}, {"clear", PairingService::Mode::clear},
        {"500", PairingService::Mode::serverError}, {"silent", PairingService::Mode::silent},
        {"flood", PairingService::Mode::flood},
    };
    auto it = modes.find(text);
    if (it == modes.end()) return std::nullopt;
    return it->second;
}

// Escapes every byte outside letters, digits and "-._~" as %XX in uppercase, one escape per byte,
// so UTF-8 characters give several escapes; e.g. "Test PC" gives "Test%20PC".
std::string percentEncoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Four bytes hold "%XX" and the terminating null.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

std::string option(const std::map<std::string, std::string>& options, const std::string& name, const std::string& fallback) {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

struct Extras {
    std::unique_ptr<PairingService> pairing;
    std::unique_ptr<DnsSdAdvertiser> advertiser;
};

}  // namespace

std::shared_ptr<void> startPairingExtras(const std::map<std::string, std::string>& options, const Bytes& key,
                                         const std::string& address, std::uint16_t receiverPort, std::string* error) {
    auto extras = std::make_shared<Extras>();
    // The name is read even without --pair-code, because the advertised TXT record uses it too.
    std::string name = option(options, "pair-name", "Test PC");
    if (options.count("pair-code")) {
        auto mode = modeOf(option(options, "pair-mode", "sealed"));
        if (!mode) {
            *error = "unknown --pair-mode: " + option(options, "pair-mode", "");
            return nullptr;
        }
        int port = 0;
        // stoi throws on text with no leading digits or outside int range, which becomes -1.
        // "70000" parses but fails the range check below.
        try {
            port = std::stoi(option(options, "pair-port", "47703"));
        } catch (...) {
            port = -1;
        }
        if (port < 0 || port > 65535) {
            *error = "bad --pair-port";
            return nullptr;
        }
        // The key is converted from standard base64 to base64url before going into the link's
        // query.
        std::string link = "tessavane://pair?v=1&h=" + percentEncoded(address) + "&p=" + std::to_string(receiverPort) +
                           "&k=" + base64UrlFromStandard(crypto::base64Encode(key)) + "&n=" + percentEncoded(name);
        extras->pairing = std::make_unique<PairingService>(
            PairingService::Settings{options.at("pair-code"), link, *mode, address, static_cast<std::uint16_t>(port)});
        std::string why;
        auto bound = extras->pairing->start(&why);
        if (!bound) {
            *error = "pairing service cannot listen: " + why;
            return nullptr;
        }
        std::printf("pairing service listening on %s port %u\n", address.c_str(), unsigned(*bound));
    }
    if (options.count("advertise")) {
        extras->advertiser = std::make_unique<DnsSdAdvertiser>();
        // The TXT record and the advertised service both carry the receiver's port, not the
        // pairing service's.
        auto txt = DiscoveryTxt::render(1, receiverPort, name, DiscoveryTag::tag(key));
        // start returns a reason only when it fails.
        if (auto why = extras->advertiser->start(options.at("advertise"), receiverPort, txt)) {
            *error = "cannot advertise: " + *why;
            return nullptr;
        }
        std::printf("advertised as \"%s\"\n", options.at("advertise").c_str());
    }
    return extras;
}

}  // namespace tessavane::test_peer
