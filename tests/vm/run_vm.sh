#!/bin/bash
# Usage: run_vm.sh TESSAVANE PEER RULE
# Boots a throw-away QEMU guest with Debian's own kernel and the host's root file system
# shared read-only, runs guest_scenarios.sh in it as PID 1 against a USB gadget DualSense,
# and reads the results back. Any check that failed, or a guest that could not boot, fails
# the test with the reason: this test is never skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tessavane=$(readlink -f "$1") peer=$(readlink -f "$2") rule=$(readlink -f "$3")
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is missing (scripts/setup.sh installs qemu-system-x86)"
[ -x /bin/busybox ] || fail "busybox is missing (scripts/setup.sh installs busybox-static)"
kver=""
for v in $(ls /lib/modules 2>/dev/null | sort -V); do
  case $v in 6.12*) [ -e /boot/vmlinuz-$v ] && kver=$v;; esac
done
[ -n "$kver" ] || fail "no 6.12 kernel in /boot (scripts/setup.sh installs linux-image-6.12-amd64; its USB gadget answers feature reports)"
# Software emulation unless the processor offers real virtualisation (the /dev/kvm of these
# machines is paravirtual and cannot run Debian's kernel).
accel=(-accel tcg)
if [ -w /dev/kvm ] && grep -qwE 'vmx|svm' /proc/cpuinfo; then accel=(-enable-kvm -cpu host); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/root/{bin,dev,proc,sys,newroot,lib/modules} "$work/share"
cp /bin/busybox "$work/root/bin/busybox"
modprobe -S "$kver" -a --show-depends virtio_pci 9pnet_virtio 9p | awk '$1=="insmod"{print $2}' | awk '!seen[$0]++' >"$work/mods"
: >"$work/root/modules.order"
while read -r ko; do   # Debian's modules are compressed; busybox insmod wants them plain
  name=$(basename "${ko%.xz}"); name=${name%.zst}
  case "$ko" in *.xz) xz -dc "$ko";; *.zst) zstd -qdc "$ko";; *) cat "$ko";; esac >"$work/root/lib/modules/$name"
  echo "$name" >>"$work/root/modules.order"
done <"$work/mods"
cat >"$work/root/init" <<'INIT'
#!/bin/busybox sh
B=/bin/busybox
$B mount -t proc proc /proc; $B mount -t sysfs sys /sys; $B mount -t devtmpfs dev /dev
for m in $($B cat /modules.order); do $B insmod /lib/modules/$m; done
for i in $($B seq 50); do
  [ $($B cat /sys/bus/virtio/drivers/9pnet_virtio/virtio*/mount_tag 2>/dev/null | $B wc -l) -ge 2 ] && break
  $B sleep 0.1
done
$B mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=262144,cache=loose root /newroot
for d in tmp run var/tmp; do $B mount -t tmpfs -o mode=1777 tmpfs /newroot/$d; done
$B mkdir -p /newroot/tmp/vmshare
$B mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /newroot/tmp/vmshare
for d in dev proc sys; do $B mount --move /$d /newroot/$d; done
exec $B switch_root /newroot /bin/bash /tmp/vmshare/guest_scenarios.sh
INIT
chmod +x "$work/root/init"
(cd "$work/root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# The guest sees the host's root, but its /tmp is its own: everything it runs from the build
# goes into the share, wherever the checkout is.
mkdir -p "$work/share/bin"
cp "$here"/guest_scenarios.sh "$here"/*.py "$work/share/"
cp "$tessavane" "$peer" "$rule" "$work/share/bin/"
cat >"$work/share/env" <<ENV
TESSAVANE=/tmp/vmshare/bin/$(basename "$tessavane")
PEER=/tmp/vmshare/bin/$(basename "$peer")
RULE=/tmp/vmshare/bin/$(basename "$rule")
HERE=/tmp/vmshare
ENV

start=$(date +%s)
timeout 600 qemu-system-x86_64 -nographic -m 1024 -smp 1 -no-reboot -nic none "${accel[@]}" \
  -kernel /boot/vmlinuz-$kver -initrd "$work/initrd.gz" \
  -append "console=ttyS0 loglevel=3 panic=-1 modprobe.blacklist=hid_playstation" \
  -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$work/share",mount_tag=share,security_model=none \
  </dev/null >"$work/console.log" 2>&1 || true
echo "guest ran $(( $(date +%s) - start )) s (kernel $kver, ${accel[*]})"

results="$work/share/results.txt"
if [ ! -s "$results" ]; then
  tail -30 "$work/console.log"
  fail "the guest wrote no results"
fi
cat "$results"
grep -q '^RESULT END' "$results" || fail "the guest stopped before the end of its scenarios"
if grep -q '^RESULT FAIL' "$results"; then
  grep '^RESULT FAIL' "$results" >&2
  fail "$(grep -c '^RESULT FAIL' "$results") check(s) failed"
fi
echo "all checks passed"
