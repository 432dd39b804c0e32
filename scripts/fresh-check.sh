#!/usr/bin/env bash
# Runs the README's test command on a machine that has only what scripts/setup.sh gives it: a
# minimal Debian 12 root made with debootstrap, a fresh clone of this repository's HEAD inside
# it, and `scripts/test.sh` run there as CI runs it. A package the tests need that setup.sh does
# not install fails here as it would on a new machine.
#   scripts/fresh-check.sh [ROOT]     (default /var/tmp/tessavane-fresh; needs root)
# Prints the figures at the end: packages setup.sh installed, build time, tests, total time.
# Not part of CI (it builds a whole Debian root); run it before trusting a change to setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
root=${1:-/var/tmp/tessavane-fresh}
mirror=${TESSAVANE_MIRROR:-http://deb.debian.org/debian}
security=${TESSAVANE_SECURITY_MIRROR:-http://deb.debian.org/debian-security}

[ "$(id -u)" -eq 0 ] || { echo "fresh-check: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
command -v debootstrap >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
}

started=$(date +%s)
if [ ! -x "$root/usr/bin/apt-get" ]; then
  rm -rf "$root"
  # minbase: essential packages and apt only. sudo is not needed (the root runs as root);
  # ca-certificates lets apt reach an https mirror should one be configured.
  debootstrap --variant=minbase --include=ca-certificates bookworm "$root" "$mirror" >/dev/null
fi
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
booted=$(date +%s)

# A fresh clone of what is committed, as CI makes one: nothing untracked comes along.
rm -rf "$root/src/tessavane"
mkdir -p "$root/src"
git clone -q --no-hardlinks "$repo" "$root/src/tessavane"
git -C "$root/src/tessavane" checkout -q "$(git -C "$repo" rev-parse HEAD)"

mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
bind() { mkdir -p "$root$1"; mount --bind "$1" "$root$1"; mounts+=("$root$1"); }
# The root a mount point of its own, as / is on a machine: tests that make their mounts private
# (a small tmpfs for a full disk) and `ip netns` need that.
mount --bind "$root" "$root"; mounts+=("$root")
mount -t proc proc "$root/proc"; mounts+=("$root/proc")
bind /sys
bind /dev
bind /dev/pts
mount -t tmpfs tmpfs "$root/dev/shm"; mounts+=("$root/dev/shm")
mount -t tmpfs tmpfs "$root/run"; mounts+=("$root/run")
cp /etc/resolv.conf "$root/etc/resolv.conf"

before=$(chroot "$root" dpkg-query -W -f='${Status}\n' | grep -c "install ok installed")
log="$root/src/fresh-check.log"
set +e
chroot "$root" /usr/bin/env -i HOME=/root CI=true TERM=dumb LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  TESSAVANE_JOBS="${TESSAVANE_JOBS:-2}" \
  /bin/bash -c 'cd /src/tessavane && s=$(date +%s) && scripts/setup.sh --deps && d=$(date +%s) &&
                echo "fresh-check: deps $((d - s)) s" &&
                cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
                time cmake --build build -j "$TESSAVANE_JOBS" && b=$(date +%s) &&
                echo "fresh-check: build $((b - d)) s" && scripts/test.sh; r=$?;
                echo "fresh-check: tests $(( $(date +%s) - ${b:-$(date +%s)} )) s"; exit $r' 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
after=$(chroot "$root" dpkg-query -W -f='${Status}\n' | grep -c "install ok installed")
ended=$(date +%s)

echo
echo "fresh-check: packages in the minimal root $before, after setup.sh $after ($((after - before)) installed)"
grep -E '^fresh-check: (deps|build|tests)' "$log" || true
grep -E 'tests passed|tests failed' "$log" | tail -1 || true
echo "fresh-check: debootstrap $((booted - started)) s, total $((ended - started)) s, exit $status"
echo "fresh-check: the whole log is $log"
exit "$status"
