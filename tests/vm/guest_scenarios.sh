#!/bin/bash
# Runs as PID 1 inside the guest booted by run_vm.sh: the host's root file system is
# mounted read-only, /tmp and /run are tmpfs, /tmp/vmshare is shared with the host.
# Makes a DualSense out of a USB gadget (dummy_hcd + configfs HID) and checks the real
# tessavane binary against it and the test peer on the guest's loopback. Every check
# writes "RESULT PASS name detail" or "RESULT FAIL name detail" to the shared results file;
# the figures of the latency benchmark are "BENCH" lines.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp PYTHONDONTWRITEBYTECODE=1 LANG=C.UTF-8
SHARE=/tmp/vmshare
. $SHARE/env          # TESSAVANE, PEER, RULE, HERE (copies in the share)
RES=$SHARE/results.txt
: > $RES
note() { echo "$*" >> $RES; }
section() { note "== $* (guest uptime $(cut -d' ' -f1 /proc/uptime) s)"; }
result() { echo "RESULT $*" | tee -a $RES; }
# check NAME COMMAND...: the command's one line of output is the detail
check() {
  local name=$1 detail
  shift
  if detail=$("$@" 2>&1); then result "PASS $name $detail"; else result "FAIL $name $detail"; fi
}
finish() { note "guest uptime $(cut -d' ' -f1 /proc/uptime) s"; sync; poweroff -f; echo o > /proc/sysrq-trigger; while :; do sleep 1; done; }
trap finish EXIT
checks() { python3 $HERE/vm_checks.py "$@"; }
wait_for() {   # wait_for SECONDS COMMAND...: polls every 0.1 s
  local tries=$(($1 * 10))
  shift
  for _ in $(seq $tries); do "$@" && return 0; sleep 0.1; done
  return 1
}
count_lines() { grep -c "$2" "$1" 2>/dev/null || true; }
hidraw_node() {
  for h in /sys/class/hidraw/hidraw*; do
    [ -e "$h" ] && case "$(readlink -f $h)" in *dummy_hcd*) [ -e /dev/$(basename $h) ] && { basename $h; return 0; };; esac
  done
  return 1
}

# ---- the machine: modules, udevd, loopback -------------------------------------------
modprobe configfs && mount -t configfs none /sys/kernel/config
for m in dummy_hcd libcomposite usb_f_hid usbhid hid_generic; do modprobe $m || result "FAIL setup modprobe $m"; done
# The kernel's own DualSense driver would write its own output reports to the device.
mkdir -p /run/modprobe.d /run/udev/rules.d
echo "blacklist hid_playstation" > /run/modprobe.d/tessavane-test.conf
/lib/systemd/systemd-udevd --daemon >> $RES 2>&1
udevadm trigger --action=add >/dev/null 2>&1; udevadm settle -t 30
ip link set lo up
# A sound server whose only source is a monitor: a computer without a microphone. Forwarding
# must not depend on one.
pulseaudio --daemonize=yes -n --exit-idle-time=-1 --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=Speakers" >/dev/null 2>&1 || note "pulseaudio did not start"

# ---- the gadget: a DualSense as far as its HID interface goes -------------------------
# Game pad with input 0x01 (64 bytes with the ID), output 0x02 (48), features 0x05 (41),
# 0x09 (20) and 0x20 (64).
RDESC="05010905a101 8501 093009310932093509330934 1500 26ff00 7508 9506 8102
       0600ff 0920 9539 8102
       8502 0921 952f 9102
       8505 0922 9528 b102
       8509 0923 9513 b102
       8520 0924 953f b102 c0"
RDESC=$(echo $RDESC | tr -d ' ')
G=/sys/kernel/config/usb_gadget/dualsense
mkdir -p $G/strings/0x409 $G/configs/c.1/strings/0x409 $G/functions/hid.usb0
echo 0x054c > $G/idVendor; echo 0x0ce6 > $G/idProduct
echo 0x0100 > $G/bcdDevice; echo 0x0200 > $G/bcdUSB
echo "Test Vendor" > $G/strings/0x409/manufacturer
echo "DualSense Wireless Controller" > $G/strings/0x409/product
SERIAL=a0b1c2d3e4f5
echo $SERIAL > $G/strings/0x409/serialnumber
echo "hid" > $G/configs/c.1/strings/0x409/configuration
F=$G/functions/hid.usb0
echo 0 > $F/protocol; echo 0 > $F/subclass; echo 64 > $F/report_length
printf "$(echo $RDESC | sed 's/../\\x&/g')" > $F/report_desc
ln -s $F $G/configs/c.1/
UDC=$(ls /sys/class/udc | grep dummy | head -1)
echo $UDC > $G/UDC
if ! HR=$(wait_for 20 hidraw_node && hidraw_node); then result "FAIL setup no hidraw node for the gadget"; exit; fi
udevadm settle -t 30
note "gadget: /dev/$HR"
mkfifo /tmp/player.cmd
python3 $HERE/dualsense_gadget.py /tmp/player.cmd /tmp/out.log /tmp/in.log 2>>$RES &
player() { timeout 20 bash -c 'echo "$1" > /tmp/player.cmd' _ "$*" || note "the gadget player took no command: $*"; }
sleep 1

# ---- diagnostics: list and probe -------------------------------------------------------
section diagnostics
$TESSAVANE devices list > /tmp/list.txt 2>&1
note "--- devices list"; cat /tmp/list.txt >> $RES
check devices.list bash -c "grep -qi '054c' /tmp/list.txt && grep -qi '0ce6' /tmp/list.txt && echo 'lists 054C:0CE6'"
(sleep 2; player inputs 300) &
feeder=$!
$TESSAVANE devices probe --hid 054c:0ce6 > /tmp/probe.txt 2>&1
wait $feeder
note "--- devices probe"; cat /tmp/probe.txt >> $RES
probe_has() { grep -qiF -- "$1" /tmp/probe.txt || { echo "probe lacks: $1"; return 1; }; }
check devices.probe.identity bash -c "$(declare -f probe_has); probe_has 'VID/PID:         0x054C / 0x0CE6' && probe_has 'serial number:   $SERIAL' && probe_has 'transport:       USB' && probe_has 'interface 0' && echo 'vendor, product, serial, transport, interface'"
check devices.probe.descriptors bash -c "$(declare -f probe_has); probe_has 'HID report descriptor: $((${#RDESC} / 2)) bytes' && probe_has 'device descriptor:     18 bytes' && probe_has 'config descriptor:' && echo 'report, device and configuration descriptors'"
check devices.probe.features bash -c "grep -qE '^0x05 .*: 41 bytes' /tmp/probe.txt && grep -qE '^0x09 .*: 20 bytes' /tmp/probe.txt && grep -qE '^0x20 .*: 64 bytes' /tmp/probe.txt && echo 'feature reports 0x05, 0x09, 0x20 read' || { echo 'a feature report was not read'; exit 1; }"
check devices.probe.input bash -c "grep -E '^reports: [1-9][0-9]* in' /tmp/probe.txt || { echo 'no input reports'; exit 1; }"
check devices.probe.write bash -c "grep -q 'WRITING WORKS' /tmp/probe.txt && [ -s /tmp/out.log ] && echo \"\$(wc -l < /tmp/out.log) output reports reached the gadget\" || { echo 'write test failed'; exit 1; }"

# ---- forwarding in headless mode ----------------------------------------------------------
section forwarding
KEY=$($TESSAVANE keygen)
mkfifo /tmp/peer.cmd
exec 7<>/tmp/peer.cmd
$PEER receiver --key "$KEY" --port 47702 --log-devices yes < /tmp/peer.cmd > /tmp/peer.log 2>&1 &
PEER_PID=$!
wait_for 10 grep -q 'listening' /tmp/peer.log
start_forwarding() {
  # The gadget reports a serial; the model alone, as a player types it, must still find it.
  $TESSAVANE --headless --gamepad --forward 054c:0ce6 --target 127.0.0.1:47702 --psk "$KEY" \
    --config /tmp/config.json >> /tmp/tessavane.log 2>&1 &
  TV_PID=$!
}
start_forwarding
attached() { [ "$(count_lines /tmp/peer.log '^device attach')" -ge "$1" ]; }
if wait_for 30 attached 1; then
  check forward.attach checks attach /tmp/peer.log "$RDESC" 1
  first=$(( $(tail -1 /tmp/in.log | cut -d' ' -f1) + 1 ))
  player inputs 300
  wait_for 30 bash -c "[ \$(grep -c '^device input' /tmp/peer.log) -ge 300 ]"
  sleep 1
  check forward.inputs checks inputs /tmp/peer.log $first 300

  # 40 output reports from the PC at once: written at most one per 4 ms, the newest kept.
  zeros=$(printf '00%.0s' $(seq 46))
  burst=""
  for i in $(seq 1 40); do burst+=$(printf 'output 0 02%02x%s\\n' $i $zeros); done
  since=$(python3 -c 'import time; print(time.monotonic_ns() // 1000)')
  printf "$burst" >&7
  last=$(printf '02%02x%s' 40 $zeros)
  sleep 1.5
  check forward.outputs checks outputs /tmp/out.log $since "$last"

  # A rumbling controller is left neutral when forwarding stops.
  printf 'output 0 0203008080%s\n' "${zeros:6}" >&7
  sleep 1
  kill -INT $TV_PID
  wait_for 15 bash -c "! kill -0 $TV_PID 2>/dev/null"
  check forward.detach bash -c "grep -q '^device detach 0' /tmp/peer.log && echo 'the PC saw the detach'"
  check forward.neutral checks neutral /tmp/out.log
else
  result "FAIL forward.attach no attach within 30 s"
  note "--- tessavane"; cat /tmp/tessavane.log >> $RES
fi

# ---- hot-plug ---------------------------------------------------------------------------------
section hot-plug
start_forwarding
if wait_for 30 attached 2; then
  threads_before=$(ls /proc/$TV_PID/task | wc -l)
  detaches=$(count_lines /tmp/peer.log '^device detach')
  read -r uptime _ < /proc/uptime   # no process started between this reading and the unplug
  echo "" > $G/UDC
  unplugged=$(( ${uptime/./} * 10000 ))
  if wait_for 5 bash -c "[ \$(grep -c '^device detach' /tmp/peer.log) -gt $detaches ]"; then
    # The peer stamps the detach with the monotonic clock, which runs with the uptime here (no
    # suspend in the guest): the figure holds no polling delay.
    seen=$(grep '^device detach' /tmp/peer.log | tail -1 | grep -o 't=[0-9]*' | cut -c3-)
    ms=$(( (seen - unplugged) / 1000 ))
    [ $ms -le 1000 ] && result "PASS hotplug.detach the PC saw the detach $ms ms after the unplug" \
                     || result "FAIL hotplug.detach the PC saw the detach only $ms ms after the unplug"
  else
    result "FAIL hotplug.detach no detach within 5 s of unplugging"
  fi
  echo $UDC > $G/UDC
  player preload
  if wait_for 30 attached 3; then
    check hotplug.reattach checks attach /tmp/peer.log "$RDESC" 3
    sleep 1
    stale=$(ls -l /proc/$TV_PID/fd 2>/dev/null | grep -c 'hidraw.*(deleted)' || true)
    threads_after=$(ls /proc/$TV_PID/task | wc -l)
    [ "$stale" -eq 0 ] && [ "$threads_after" -le "$threads_before" ] \
      && result "PASS hotplug.no_leftovers no descriptor of the old node, threads $threads_before -> $threads_after" \
      || result "FAIL hotplug.no_leftovers $stale descriptors of the old node, threads $threads_before -> $threads_after"
  else
    result "FAIL hotplug.reattach no attach after plugging back in"
  fi
  HR=$(hidraw_node)

  # ---- latency: input report from the gadget to the datagram at the peer -----------------------
  section latency
  sleep 1
  : > /tmp/in.log
  player inputs 2000
  wait_for 90 bash -c "[ \$(grep -c '^device input' /tmp/peer.log) -ge 2300 ]"
  sleep 1
  cp /tmp/in.log /tmp/in-forwarded.log
  kill -INT $TV_PID; wait_for 15 bash -c "! kill -0 $TV_PID 2>/dev/null"
else
  result "FAIL hotplug.attach forwarding did not start again"
fi

# The same reports read straight from hidraw: the base of the ratio.
section bare read
sleep 0.5
python3 $HERE/hidraw_reader.py /dev/$HR 2000 /tmp/bare.log &
READER=$!
sleep 0.5
: > /tmp/in.log
player inputs 2000
wait $READER
echo "BENCH $(checks bench /tmp/in-forwarded.log /tmp/peer.log /tmp/in.log /tmp/bare.log 2000)" | tee -a $RES

# ---- access without privileges ------------------------------------------------------------
section access
NOBODY="setpriv --reuid=65534 --regid=65534 --clear-groups"
mkdir -p /tmp/nobody && chown 65534:65534 /tmp/nobody
as_nobody() { $NOBODY env HOME=/tmp/nobody XDG_CONFIG_HOME=/tmp/nobody/.config "$@"; }
as_nobody $TESSAVANE devices probe --hid 054c:0ce6 > /tmp/nobody.txt 2>&1
note "--- devices probe as nobody"; cat /tmp/nobody.txt >> $RES
check access.hint bash -c "grep -qF 'ATTRS{idVendor}==\"054c\"' /tmp/nobody.txt && grep -qF 'ATTRS{idProduct}==\"0ce6\"' /tmp/nobody.txt && echo 'the hint names a rule for 054c:0ce6' || { echo 'no rule line for 054c:0ce6 in the hint'; exit 1; }"
# Without the shipped rule nothing tags the node; with it, the node is tagged uaccess.
udevadm test /sys/class/hidraw/$HR > /tmp/udev-without.txt 2>&1
cp $RULE /run/udev/rules.d/
udevadm test /sys/class/hidraw/$HR > /tmp/udev-with.txt 2>&1
note "--- udevadm test, tags without and with the rule"; grep '^TAGS=' /tmp/udev-without.txt /tmp/udev-with.txt >> $RES
check access.rule_matches bash -c "! grep -q '^TAGS=.*uaccess' /tmp/udev-without.txt && grep -q '^TAGS=.*uaccess' /tmp/udev-with.txt && echo 'the shipped rule tags the node uaccess' || { echo 'the shipped rule does not tag the node'; exit 1; }"
# uaccess needs a logind seat, which the guest lacks: the same match granting a group does.
grep -m1 -F 'ATTRS{idVendor}=="054c"' $RULE | sed 's/TAG+="uaccess"/GROUP="nogroup", MODE="0660"/' \
  > /run/udev/rules.d/71-tessavane-test.rules
note "group rule: $(cat /run/udev/rules.d/71-tessavane-test.rules)"
udevadm control --reload; udevadm trigger --action=change --subsystem-match=hidraw; udevadm settle -t 30
as_nobody $TESSAVANE devices probe --hid 054c:0ce6 > /tmp/nobody2.txt 2>&1
note "--- devices probe as nobody with the group rule ($(ls -l /dev/$HR))"; cat /tmp/nobody2.txt >> $RES
check access.group_rule bash -c "grep -q 'WRITING WORKS' /tmp/nobody2.txt && echo 'the user opens and writes the controller' || { echo 'still refused'; exit 1; }"

# ---- a DualSense on Bluetooth: forwarded as the same model on a cable -------------------
# A uhid device with bus type Bluetooth and the controller's Bluetooth report descriptor;
# the kernel's PlayStation driver stays blacklisted, so hid-generic gives it a hidraw node
# as it would for the real wireless controller without that driver.
section bluetooth
echo "" > $G/UDC   # the wired DualSense leaves: the model alone must choose the wireless one
modprobe uhid 2>/dev/null
# The USB report descriptor of the DualSense, which the PC must be shown.
WIRED_RDESC=05010905a1018501093009310932093509330934150026ff007508950681020600ff09209501810205010939150025073500463b016514750495018142650005091901290f150025017501950f81020600ff0921950d81020600ff0922150026ff0075089534810285020923952f9102850509339528b10285080934952fb102850909249513b102850a0925951ab10285200926953fb102852109279504b10285220940953fb10285800928953fb10285810929953fb1028582092a9509b1028583092b953fb1028584092c953fb1028585092d9502b10285a0092e9501b10285e0092f953fb10285f00930953fb10285f10931953fb10285f20932950fb10285f40935953fb10285f509369503b102c0
bt_node() {
  for h in /sys/class/hidraw/hidraw*; do
    grep -qi '^HID_ID=0005:0000054C:00000CE6' $h/device/uevent 2>/dev/null && { basename $h; return 0; }
  done
  return 1
}
mkfifo /tmp/bt.cmd
# Numbered from 40001, apart from every report the wired controller sent.
python3 $HERE/uhid_dualsense.py /tmp/bt.cmd /tmp/bt-out.log /tmp/bt-in.log 40000 2>>$RES &
bt() { timeout 20 bash -c 'echo "$1" > /tmp/bt.cmd' _ "$*" || note "the Bluetooth player took no command: $*"; }
if BT=$(wait_for 20 bt_node && bt_node); then
  note "uhid controller: /dev/$BT"
  $TESSAVANE devices list > /tmp/bt-list.txt 2>&1
  note "--- devices list"; cat /tmp/bt-list.txt >> $RES
  check bluetooth.listed bash -c "grep -q 'DualSense Wireless Controller  Bluetooth$' /tmp/bt-list.txt && echo 'listed on Bluetooth, not marked as unforwardable' || { echo 'not listed as a forwardable Bluetooth controller'; exit 1; }"
  attaches=$(count_lines /tmp/peer.log '^device attach')
  inputs=$(count_lines /tmp/peer.log '^device input')
  start_forwarding
  if wait_for 30 attached $((attaches + 1)); then
    check bluetooth.attach checks attach /tmp/peer.log "$WIRED_RDESC" $((attaches + 1))
    bt inputs 300
    wait_for 30 bash -c "[ \$(grep -c '^device input' /tmp/peer.log) -ge $((inputs + 300)) ]"
    sleep 1
    check bluetooth.inputs checks inputs /tmp/peer.log 40001 300

    # Rumble and a green light bar from the PC, in the wired layout.
    wired=$(printf '0203041ec8%080d00ff00' 0)
    since=$(python3 -c 'import time; print(time.monotonic_ns() // 1000)')
    printf 'output 0 %s\n' "$wired" >&7
    wait_for 5 test -s /tmp/bt-out.log
    sleep 0.5
    check bluetooth.output checks bluetooth_output /tmp/bt-out.log $since "$wired"

    # Asleep or out of range: the device goes away, the PC sees it leave within a second.
    detaches=$(count_lines /tmp/peer.log '^device detach')
    bt destroy
    wait_for 5 bash -c "[ \$(grep -c '^device detach' /tmp/peer.log) -gt $detaches ]"
    check bluetooth.detach checks detach_after /tmp/peer.log /tmp/bt-in.log
    kill -INT $TV_PID; wait_for 15 bash -c "! kill -0 $TV_PID 2>/dev/null"
  else
    result "FAIL bluetooth.attach no attach of the Bluetooth controller within 30 s"
    note "--- tessavane"; tail -20 /tmp/tessavane.log >> $RES
  fi
else
  result "FAIL bluetooth.setup no hidraw node for the uhid controller"
fi
bt quit

player quit
kill $PEER_PID 2>/dev/null
result "END"
