#!/usr/bin/env python3
"""CPU time of interface mode (popover closed) against headless mode, both
streaming the same microphone to the test peer for the same span.

Each mode runs the real binary against a real PulseAudio null sink (a tone
played into it, recorded through a microphone-like remap source) and the test
peer's receiver on loopback; interface mode runs under a private Xvfb and a
private session bus. The process's user+system CPU time is read from
/proc/PID/stat over the measured span, after a warm-up.

Usage: interface_cpu.py BUILD_DIR [--seconds 30] [--rounds 1]
Prints both figures and the ratio; exits 1 when the ratio is above 1.2.
"""

import argparse
import base64
import json
import math
import os
import pathlib
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def wait_for(predicate, limit, what):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise SystemExit(f"timed out waiting for {what}")


class Output:
    """Collects a child's standard output in the background."""

    def __init__(self, process):
        self.text = ""
        self._thread = threading.Thread(target=self._read, args=(process,), daemon=True)
        self._thread.start()

    def _read(self, process):
        for line in iter(process.stdout.readline, ""):
            self.text += line


def start(arguments, env, **kw):
    return subprocess.Popen(arguments, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def stop(process, sig=signal.SIGTERM):
    if process.poll() is None:
        process.send_signal(sig)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def tone_player(env, stop_event):
    """A 440 Hz tone into the null sink for as long as the measurement runs."""
    player = subprocess.Popen(["pacat", "--raw", "--format=s16le", "--rate=48000", "--channels=2", "-d", "test_sink"],
                              env=env, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
    frame = b"".join(struct.pack("<hh", v, v) for v in
                     (int(8000 * math.sin(2 * math.pi * 440 * i / 48000)) for i in range(4800)))
    try:
        while not stop_event.is_set():
            player.stdin.write(frame)
            player.stdin.flush()
    except (BrokenPipeError, ValueError):
        pass
    finally:
        player.kill()
        player.wait()


def measure(binary, arguments, env, seconds, ready_text):
    process = start([binary] + arguments, env)
    out = Output(process)
    wait_for(lambda: ready_text in out.text or process.poll() is not None, 30, ready_text)
    if process.poll() is not None:
        raise SystemExit(f"{' '.join(arguments)} ended early:\n{out.text}")
    time.sleep(3)  # warm-up: start-up costs are not the steady state being compared
    before = cpu_seconds(process.pid)
    time.sleep(seconds)
    used = cpu_seconds(process.pid) - before
    stop(process, signal.SIGINT if "--headless" in arguments else signal.SIGTERM)
    return used, out.text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--rounds", type=int, default=1)
    options = parser.parse_args()
    build = pathlib.Path(options.build).resolve()
    binary = str(build / "src/app/tessavane")
    peer_binary = str(build / "tools/test_peer/tessavane-test-peer")

    work = pathlib.Path(tempfile.mkdtemp(prefix="tessavane-cpu-"))
    children = []
    stop_tone = threading.Event()
    try:
        runtime_dir = work / "runtime"
        runtime_dir.mkdir(mode=0o700)
        env = {"PATH": "/usr/bin:/bin", "HOME": str(work), "LANG": "C.UTF-8",
               "XDG_RUNTIME_DIR": str(runtime_dir), "XDG_CONFIG_HOME": str(work / "config"),
               "XDG_STATE_HOME": str(work / "state")}

        subprocess.run(["pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1",
                        "--load=module-native-protocol-unix",
                        "--load=module-null-sink sink_name=test_sink rate=48000 channels=2",
                        f"--log-target=file:{runtime_dir}/pa.log"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode == 0, 20, "PulseAudio")
        subprocess.run(["pactl", "load-module", "module-remap-source", "master=test_sink.monitor",
                        "source_name=test_mic", "source_properties=device.description=TestMic"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        threading.Thread(target=tone_player, args=(env, stop_tone), daemon=True).start()

        key = base64.b64encode(os.urandom(32)).decode()
        port = 47900 + os.getpid() % 1000
        peer = start([peer_binary, "receiver", "--key", key, "--address", "127.0.0.1", "--port", str(port)], env)
        children.append(peer)
        config = work / "config/tessavane/config.json"
        config.parent.mkdir(parents=True)
        config.write_text(json.dumps({"target": f"127.0.0.1:{port}", "psk": key, "inputDevice": "test_mic",
                                      "microphone": True}))

        xvfb = start(["Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"], env)
        children.append(xvfb)
        display = ":" + xvfb.stdout.readline().strip()
        bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env)
        children.append(bus)
        bus_address = bus.stdout.readline().strip()
        interface_env = dict(env, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus_address)

        headless, interface = [], []
        for _ in range(options.rounds):
            used, text = measure(binary, ["--headless", "--quiet"], env, options.seconds, "kbit/s")
            headless.append(used)
            used, text = measure(binary, [], interface_env, options.seconds, "microphone=live")
            interface.append(used)

        h, i = sum(headless) / len(headless), sum(interface) / len(interface)
        ratio = i / h if h > 0 else float("inf")
        print(f"headless:  {h:.3f} s CPU over {options.seconds:.0f} s of streaming")
        print(f"interface: {i:.3f} s CPU over {options.seconds:.0f} s of streaming (popover closed)")
        print(f"ratio interface/headless: {ratio:.3f} (bound 1.2)")
        return 0 if ratio <= 1.2 else 1
    finally:
        stop_tone.set()
        for child in reversed(children):
            stop(child)
        subprocess.run(["pactl", "exit"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
