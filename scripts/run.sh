#!/usr/bin/env bash
# Sets up (packages, build) and streams the microphone (in the tray when a
# display is present, headless otherwise): to the PC in the
# configuration (or given with --target), else to the bundled test peer on
# loopback with a freshly generated key. Extra arguments go to tessavane.
# On a machine without a sound server it starts a private PulseAudio server
# with a silent microphone-like source, so the whole pipeline still runs.
# Ctrl-C stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

bin=build/src/app/tessavane
peer=build/tools/test_peer/tessavane-test-peer
work=$(mktemp -d)
peer_pid=
pulse_started=

cleanup() {
  if [ -n "$peer_pid" ]; then kill "$peer_pid" 2>/dev/null || true; wait "$peer_pid" 2>/dev/null || true; fi
  if [ -n "$pulse_started" ]; then pactl exit 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# No sound server answers (a server, CI): run a private one. The microphone is
# a source over a null sink's monitor; it carries whatever is played into
# tessavane_sink (paplay -d tessavane_sink sound.wav), silence otherwise.
if ! pactl info >/dev/null 2>&1; then
  mkdir -m 700 "$work/pulse-runtime"
  XDG_RUNTIME_DIR="$work/pulse-runtime" pulseaudio -n --daemonize=yes --exit-idle-time=-1 \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=tessavane_sink rate=48000 channels=2" \
    --log-target=file:"$work/pulse.log"
  export PULSE_SERVER="unix:$work/pulse-runtime/pulse/native"
  pulse_started=1
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { echo "run.sh: the private sound server did not start; see $work/pulse.log" >&2; exit 1; }
  pactl load-module module-remap-source master=tessavane_sink.monitor source_name=tessavane_mic \
    source_properties=device.description=TestMic >/dev/null
  pactl set-default-source tessavane_mic
  echo "run.sh: no sound server was running; started a private one with a silent test microphone"
fi

# A target counts when given on the command line or set in the configuration file.
config=
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --target) has_target=1 ;;
    --config) config="${args[i + 1]:-}" ;;
  esac
done
config="${config:-${XDG_CONFIG_HOME:-$HOME/.config}/tessavane/config.json}"
config="${config/#\~/$HOME}"
if [ -z "${has_target:-}" ] && [ -f "$config" ] &&
  python3 -c 'import json, sys; sys.exit(0 if str(json.load(open(sys.argv[1])).get("target") or "").strip() else 1)' "$config" 2>/dev/null; then
  has_target=1
fi

set +e
if [ -n "${has_target:-}" ]; then
  "$bin" "$@"
  status=$?
else
  key=$("$bin" keygen)
  "$peer" receiver --key "$key" --address 127.0.0.1 --port 0 >"$work/peer.log" 2>&1 </dev/null &
  peer_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^receiver listening on 127\.0\.0\.1 port \([0-9]*\)$/\1/p' "$work/peer.log")
    [ -n "$port" ] && break
    kill -0 "$peer_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "run.sh: the test peer did not start:" >&2
    cat "$work/peer.log" >&2
    exit 1
  fi
  echo "run.sh: no PC configured; streaming to the test peer on 127.0.0.1:$port (Ctrl-C stops)"
  # With a display the program lives in the tray; without one it streams headless.
  mode=(--headless)
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then mode=(); fi
  # The key goes in on standard input, so the process list never shows it.
  "$bin" "${mode[@]}" --target "127.0.0.1:$port" --psk - "$@" <<<"$key"
  status=$?
fi
exit "$status"
