/*
 * Holds the help text that runEarlySubcommand prints for help, --help or -h, and that runHeadless
 * prints after a configuration check fails.
 */
#include "core/cli/cli.h"

namespace tessavane::CLI {

const std::string& helpText() {
    // Built once, on the first call, and kept for the life of the process, so the returned
    // reference stays valid. The raw literal keeps line breaks and quotes as written, and the
    // closing delimiter on its own line gives the trailing newline the header promises. Defaults
    // quoted here, such as 32000, 10 and 4, are plain text and are not read from Config, so a
    // changed default has to be changed here too.
    static const std::string text = R"(tessavane — forwards the microphone and USB devices from this computer to a Windows gaming PC.

Usage:
  tessavane [flags]              start streaming (menu bar + interface)
  tessavane --headless           start streaming with no interface
  tessavane list-devices         list audio input devices
  tessavane keygen               generate a pairing key (PSK)
  tessavane probe                check that the microphone is really captured
  tessavane discover             list the Tessavane hosts visible on this network
  tessavane devices list         list connected HID devices
  tessavane devices probe        full diagnostics: reading, writing, descriptors
  tessavane devices monitor      live device state, Ctrl-C to leave
  tessavane devices haptics      play PCM into the actuators and verify it with the gyro
                                 (gamepad is a synonym for devices, kept for old scripts)
  tessavane init --target HOST:PORT --psk KEY
                                 write the config and exit

Flags:
  --config PATH   config path (default ~/.config/tessavane/config.json)
  --target H:P    address of the gaming PC, or of a relay on a VPS
  --psk BASE64    pairing key, 32 bytes in base64; "-" reads it from standard input,
                  which keeps it out of the process list
  --device SEL    input device UID, or part of its name
  --bitrate N     Opus bitrate in bits per second (default 32000)
  --gain F        software gain, 1.0 leaves the signal alone
  --loss N        expected packet loss in percent, for FEC (default 10)
  --name S        name of this node in the PC's log
  --forward LIST  what to forward: VID:PID separated by commas, up to four.
                  Nothing is forwarded by default — a device stays connected
                  to this computer as well, so a keyboard would type on both
                  machines at once.
  --gamepad       turn device forwarding on (off by default)
  --hid SEL       for devices probe/monitor: VID:PID or part of a name
  --seconds N     how long `discover` searches for (default 4)
  --headless      no interface, just the stream and a log on stdout
  --quiet         do not print the statistics line every five seconds

While the process runs, `kill -USR1 <pid>` toggles mute.
)";
    return text;
}

}  // namespace tessavane::CLI
