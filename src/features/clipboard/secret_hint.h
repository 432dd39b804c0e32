#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tessavane {

// Clipboard types by which a program says that what it copied is secret, so
// that clipboard histories and sharing leave it alone:
// - "x-kde-passwordManagerHint" (value "secret"): KDE's convention, which
//   KeePassXC and other password managers on Linux set;
// - "org.nspasteboard.ConcealedType": the nspasteboard.org convention, which
//   programs that also run on a Mac carry;
// - "ExcludeClipboardContentFromMonitorProcessing": the Windows convention,
//   carried by programs ported from there.
// The type's presence is the mark: a hint whose value cannot be read keeps the
// item here as well.
inline constexpr std::array<std::string_view, 3> kSecretClipboardTypes = {
    "x-kde-passwordManagerHint", "org.nspasteboard.ConcealedType", "ExcludeClipboardContentFromMonitorProcessing"};

// Whether a clipboard offering these types holds something secret.
bool marksSecret(const std::vector<std::string>& types);

}  // namespace tessavane
