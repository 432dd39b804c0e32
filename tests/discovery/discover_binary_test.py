#!/usr/bin/env python3
"""`tessavane discover --seconds 2` against a receiver published on a loopback-only avahi-daemon.

usage: discover_binary_test.py PATH_TO_TESSAVANE
Exits 77 (skipped) when no daemon runs and one cannot be started here, but fails instead in CI
(CI=true), which must provide one: CTest counts a skip as a pass.
"""

import base64
import ctypes
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
KEY = base64.b64encode(bytes(range(32))).decode()
TAG = "5E_iTM-YRrQCCf2tuTZdrA"  # of KEY; the C++ known-answer test pins the same value
CONFIG = "[server]\nallow-interfaces=lo\nuse-ipv4=yes\nuse-ipv6=no\n[publish]\npublish-aaaa-on-ipv4=no\n" \
         "publish-workstation=no\npublish-hinfo=no\n"


def quiet(*command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def wait(ready, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if ready():
            return True
        time.sleep(0.1)
    return ready()


def ensure_daemon(folder):
    if quiet("avahi-daemon", "-c") == 0:
        return None
    if not shutil.which("avahi-daemon") or not shutil.which("dbus-daemon"):
        return "avahi-daemon or dbus-daemon is not installed"
    if os.geteuid() != 0:
        return "starting a system bus and avahi-daemon needs root"
    os.makedirs("/run/dbus", exist_ok=True)
    if quiet("dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId") != 0:
        # A bus that died leaves its socket and pid file behind, and a new one refuses to start over them.
        for stale in ("/run/dbus/system_bus_socket", "/run/dbus/pid"):
            if os.path.lexists(stale):
                os.remove(stale)
        quiet("dbus-daemon", "--system", "--fork")
        if not wait(lambda: os.path.exists("/run/dbus/system_bus_socket"), 5):
            return "the system dbus did not start"
    conf = folder / "avahi-daemon.conf"
    conf.write_text(CONFIG)
    quiet("avahi-daemon", "-f", str(conf), "--no-drop-root", "--no-chroot", "-D")
    if not wait(lambda: quiet("avahi-daemon", "-c") == 0, 10):
        return "avahi-daemon did not start"
    return None


def end_with_parent():
    """The publisher ends with this script, however the script ends."""
    ctypes.CDLL(None).prctl(1, 15)  # PR_SET_PDEATHSIG, SIGTERM


def discover(binary, folder, *flags):
    command = [binary, "discover", "--seconds", "2", "--config", str(folder / "absent.json"), *flags]
    result = subprocess.run(command, capture_output=True, encoding="utf-8", errors="replace", timeout=30)
    if result.returncode != 0:
        sys.exit(f"discover exited {result.returncode}: {result.stderr}")
    return result.stdout


def check(condition, what, output):
    if not condition:
        sys.exit(f"FAILED: {what}\n--- output ---\n{output}")


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        why = ensure_daemon(folder)
        if why:
            if os.environ.get("CI") in ("true", "1"):
                print(f"missing in CI, which must provide it: {why}")
                return 1
            print(f"skipped: {why}")
            return SKIP
        instance = f"Tessavane Binary {os.getpid()}"
        publisher = subprocess.Popen(["avahi-publish", "-s", instance, "_tessavane._udp", "47702", "v=1", "port=47730",
                                      f"name={instance}", f"tag={TAG}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=end_with_parent)
        try:
            def known():
                # Listing without resolving: other tests' services may never resolve.
                try:
                    browse = subprocess.run(["avahi-browse", "-tp", "_tessavane._udp"], capture_output=True,
                                            encoding="utf-8", errors="replace", timeout=10)
                except subprocess.TimeoutExpired:
                    return False
                return instance.replace(" ", "\\032") in browse.stdout
            check(wait(known, 15), "the published receiver never showed up", "")

            ours = discover(binary, folder, "--psk", KEY, "--target", "192.168.1.99:47702")
            check(ours.startswith(f"tag of this computer: {TAG}\nsearching for 2 s\u2026\n"), "tag and search lines", ours)
            check(f"  {instance}  127.0.0.1:47730  v1  tag={TAG}  \u2190 ours\n" in ours, "our receiver's line", ours)
            check("\nverdict: the tag matched: 127.0.0.1:47730\n" in ours, "verdict", ours)
            check(ours.endswith("the config address would move to 127.0.0.1:47730 (currently 192.168.1.99:47702)\n"),
                  "would-move line", ours)

            unpaired = discover(binary, folder)
            check(unpaired.startswith("tag of this computer: none \u2014 no key is set, autoconnect is off\n"), "no-key line", unpaired)
            check(f"  {instance}  127.0.0.1:47730  v1  tag={TAG}  (paired with someone)\n" in unpaired, "stranger line", unpaired)
            check(unpaired.endswith("verdict: this computer is not paired with any PC yet \u2014 it needs the short code from the PC "
                                    "screen\n"), "no-key verdict and nothing after it", unpaired)
        finally:
            publisher.terminate()
            publisher.wait(timeout=10)
    print("discover listed the receiver as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
