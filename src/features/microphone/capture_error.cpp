/*
 * Builds each kind of CaptureError with its localized message from L::t. The raw selector or
 * system text is kept in detail, and any numeric code is kept in status. from maps a sound-system
 * failure met while starting, and ended maps one that stopped a running capture.
 */
#include "features/microphone/capture_error.h"

#include "text/l.h"

namespace tessavane {

CaptureError CaptureError::deviceNotFound(const std::string& selector) {
    return {Kind::deviceNotFound, selector, 0, L::t("capture.error.deviceNotFound", selector)};
}

// Only the status is kept; the message is the same for every status.
CaptureError CaptureError::selectDevice(int status) {
    return {Kind::selectDevice, "", status, L::t("capture.error.selectDevice")};
}

CaptureError CaptureError::engine(const std::string& systemText) {
    return {Kind::engine, systemText, 0, L::t("capture.error.engine", systemText)};
}

CaptureError CaptureError::permissionDenied() { return {Kind::permissionDenied, "", 0, L::t("capture.error.denied")}; }

CaptureError CaptureError::noInputFormat() { return {Kind::noInputFormat, "", 0, L::t("capture.error.noFormat")}; }

CaptureError CaptureError::ended(const platform::AudioSystemError& why) {
    std::string_view key = L::key("capture.error.ended");
    // The generic key is the fallback, and a missing server or a vanished input replaces it with
    // its own key.
    if (why.kind == platform::AudioSystemError::Kind::noServer) key = L::key("capture.error.endedServer");
    if (why.kind == platform::AudioSystemError::Kind::inputGone) key = L::key("capture.error.endedInput");
    // The message wraps the system's raw text, detail keeps that text unchanged, and the sound
    // system's code becomes status.
    return {Kind::ended, why.what(), why.code, L::t(key, std::string(why.what()))};
}

CaptureError CaptureError::from(const platform::AudioSystemError& error) {
    switch (error.kind) {
    case platform::AudioSystemError::Kind::accessDenied: return permissionDenied();
    case platform::AudioSystemError::Kind::noServer:
        // A missing server is first wrapped in its own localized sentence, so the engine error's
        // detail is that sentence rather than the raw text.
        return engine(L::t("capture.error.noServer", std::string(error.what())));
    case platform::AudioSystemError::Kind::inputGone:
    // inputGone and failed both fall through to an engine error carrying the raw text.
    case platform::AudioSystemError::Kind::failed: break;
    }
    return engine(error.what());
}

}  // namespace tessavane
