#!/usr/bin/env bash
# Installs every Debian package the project needs and builds it.
# Idempotent and non-interactive; safe to run as root in CI.
#   scripts/setup.sh            install and build (build/)
#   scripts/setup.sh --deps     install only
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build, tests, benchmarks, fuzzing
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libssl-dev libopus-dev libasio-dev nlohmann-json3-dev libfmt-dev libicu-dev
  libpulse-dev libudev-dev libavahi-client-dev qt6-base-dev
  # CRC-32 of the reports of controllers on Bluetooth
  zlib1g-dev
  # TIFF (and WebP) images on the clipboard, converted to PNG by QImage
  qt6-image-formats-plugins
  # icons drawn from SVG in the interface
  qt6-svg-dev
  # servers the tests start on loopback, and tools the tests use
  pulseaudio pulseaudio-utils dbus avahi-daemon avahi-utils xvfb openssl python3 python3-cryptography
  # network namespaces and veth pairs for the link test whose route goes away (ip)
  iproute2
  # scripts/fresh-check.sh: a minimal Debian root to run the suite in
  debootstrap
  # the Debian package and its checks
  dpkg-dev file lintian desktop-file-utils appstream xdg-utils
  # the USB HID test: a throw-away QEMU guest with Debian's kernel and a gadget controller
  qemu-system-x86 linux-image-6.12-amd64 busybox-static udev xz-utils cpio
  # the interface tests: an XEmbed tray host on Xvfb and a scripted pointer
  trayer xdotool
  # the clipboard on Wayland desktops with data-control (wl-paste/wl-copy run as helpers), and the
  # clipboard tests: a headless sway, and xclip for copies made by another X client
  wl-clipboard sway xclip
  # the interface's windows on a Wayland session (Qt's wayland platform plugin)
  qt6-wayland
  # systemd-analyze, which checks the login unit "start at login" writes
  systemd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # INITRD=No: the VM test boots the kernel with an initramfs of its own, and building
  # Debian's for the kernel package costs minutes. (env: sudo would drop exported variables.)
  apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive INITRD=No apt-get)
  "${apt[@]}" update -qq
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ "${1:-}" = "--deps" ] && exit 0

jobs=${TESSAVANE_JOBS:-2}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
