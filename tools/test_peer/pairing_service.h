#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessavane::test_peer {

// The PC's pairing service: answers "/rendezvous?id=" and "/pair?code=" with the
// pairing link sealed under its short code, or misbehaves on purpose.
class PairingService {
public:
    enum class Mode {
        sealed,     // answers only the right rendezvous id or code; 404 / 403 otherwise
        answerAll,  // answers every request with its sealed link, whatever was asked
        refuse,     // 404 to the rendezvous, 403 to the code
        clear,      // the link unsealed
        serverError,// 500 to both
        silent,     // reads the request and never answers
        flood,      // sends 70,000 bytes and keeps the connection open
    };

    struct Settings {
        std::string code;  // as shown on the PC, any case and dashes
        std::string link;  // the tessavane://pair?… link it hands over
        Mode mode = Mode::sealed;
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;  // 0: any free port
    };

    explicit PairingService(Settings settings);
    ~PairingService();
    PairingService(const PairingService&) = delete;
    PairingService& operator=(const PairingService&) = delete;

    // Starts listening; gives the port, or nothing (with the reason in *error) when it cannot.
    std::optional<std::uint16_t> start(std::string* error = nullptr);
    void stop();

    // Answers a path that starts with `prefix` ("/rendezvous", "/pair") with this status and a short body.
    void overrideStatus(const std::string& prefix, int status);
    // The request texts received so far, in order.
    std::vector<std::string> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessavane::test_peer
