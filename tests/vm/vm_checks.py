#!/usr/bin/env python3
"""Checks of the guest scenarios, over the logs of the gadget player and the test peer.

  vm_checks.py attach PEER_LOG RDESC_HEX [MIN_ATTACHES]
  vm_checks.py inputs PEER_LOG FIRST COUNT
  vm_checks.py outputs OUT_LOG SINCE_US LAST_HEX
  vm_checks.py neutral OUT_LOG
  vm_checks.py bluetooth_output OUT_LOG SINCE_US WIRED_HEX
                (the newest output report at the Bluetooth controller carries the PC's wired report)
  vm_checks.py detach_after PEER_LOG IN_LOG   (the detach the PC saw, against the device's removal)
  vm_checks.py bench FORWARD_IN PEER_LOG BARE_IN BARE_LOG COUNT
                (input report to the datagram at the peer, against a bare hidraw read)
Prints one line of detail; exits 1 when the check fails.
"""
import os, statistics, sys, zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dualsense_gadget import feature_answer, input_report  # noqa: E402


def attaches(path):
    found = []
    for line in open(path):
        words = line.split()
        if words[:2] == ['device', 'attach']:
            found.append((int(words[2]), [tuple(w.split(':', 1)) for w in words[3:]]))
    return found


def peer_inputs(path):
    """(index, number, hex, micros) of every input line, in arrival order."""
    found = []
    for line in open(path):
        words = line.split()
        if words[:2] == ['device', 'input'] and len(words) >= 6:
            report = bytes.fromhex(words[4])
            number = report[62] << 8 | report[63] if len(report) == 64 else -1
            found.append((int(words[3]), number, words[4], int(words[5][2:])))
    return found


def check_attach(log, rdesc, minimum=1):
    found = attaches(log)
    if len(found) < minimum:
        return False, f'{len(found)} attaches, wanted {minimum}'
    device, descriptors = found[-1]
    kinds = [int(k) for k, _ in descriptors]
    by_kind = {}
    for k, h in descriptors:
        by_kind.setdefault(int(k), []).append(h)
    problems = []
    if device != 0:
        problems.append(f'slot {device}')
    if sorted(kinds) != [1, 2, 3, 4, 4, 4]:
        problems.append(f'descriptor kinds {kinds}')
    device_descriptor = bytes.fromhex(by_kind.get(1, ['00'])[0])
    if len(device_descriptor) != 18 or device_descriptor[:2] != b'\x12\x01' \
            or device_descriptor[8:12] != bytes([0x4c, 0x05, 0xe6, 0x0c]):
        problems.append('device descriptor ' + device_descriptor.hex())
    if not by_kind.get(2, [''])[0].startswith('0902'):
        problems.append('configuration descriptor')
    if by_kind.get(3, [''])[0] != rdesc.lower():
        problems.append('report descriptor differs')
    wanted = sorted(feature_answer(i).hex() for i in (0x05, 0x09, 0x20))
    if sorted(by_kind.get(4, [])) != wanted:
        problems.append(f'feature reports {sorted(by_kind.get(4, []))}')
    return not problems, f'{len(found)} attach(es), slot {device}, kinds {kinds}' + ('; ' + ', '.join(problems) if problems else '')


def check_inputs(log, first, count):
    got = [entry for entry in peer_inputs(log) if entry[1] >= first][:count]
    if len(got) != count:
        return False, f'{len(got)} of {count} input reports arrived'
    indexes = [entry[0] for entry in got]
    numbers = [entry[1] for entry in got]
    if numbers != list(range(first, first + count)):
        return False, f'out of order or missing: {numbers[:10]}...'
    if any(b - a != 1 for a, b in zip(indexes, indexes[1:])):
        return False, f'report indexes not consecutive: {indexes[:10]}...'
    if any(entry[2] != input_report(entry[1]).hex() for entry in got):
        return False, 'a report arrived changed'
    return True, f'{count} reports in order, indexes {indexes[0]}..{indexes[-1]}'


def outputs_since(path, since):
    return [(int(t), h) for t, h in (line.split() for line in open(path) if ' ' in line) if int(t) >= since]


def check_outputs(path, since, last_hex):
    got = outputs_since(path, since)
    if not got:
        return False, 'no output report reached the device'
    span_ms = (got[-1][0] - got[0][0]) / 1000
    allowed = int(span_ms / 4) + 2     # one per 4 ms, plus the report in flight at either end
    ok = len(got) <= allowed and got[-1][1] == last_hex.lower()
    return ok, f'{len(got)} reports in {span_ms:.1f} ms (at most {allowed}), newest last: {got[-1][1] == last_hex.lower()}'


def check_neutral(path):
    got = outputs_since(path, 0)
    if not got:
        return False, 'no output report at all'
    last = bytes.fromhex(got[-1][1])
    ok = last[0] == 0x02 and last[3] == 0 and last[4] == 0
    return ok, f'last report {last[:12].hex()}... motors {last[3]} {last[4]}'


def check_bluetooth_output(path, since, wired_hex):
    """A full report 0x31 of 78 bytes, its CRC that of 0xA2 and the rest, the wired body behind its tag bytes."""
    got = outputs_since(path, since)
    if not got:
        return False, 'no output report reached the controller'
    last = bytes.fromhex(got[-1][1])
    wired = bytes.fromhex(wired_hex)
    problems = []
    if len(last) != 78 or last[0] != 0x31:
        problems.append(f'{len(last)} bytes starting {last[:1].hex()}')
    elif int.from_bytes(last[74:], 'little') != zlib.crc32(b'\xa2' + last[:74]):
        problems.append('CRC does not match')
    elif last[3:3 + len(wired) - 1] != wired[1:]:
        problems.append('the body differs from the PC\'s report')
    return not problems, f'{len(got)} report(s), newest {last[:8].hex()}...' + ('; ' + ', '.join(problems) if problems else '')


def check_detach_after(peer_log, in_log):
    removed = [int(line.split()[1]) for line in open(in_log) if line.startswith('destroyed ')]
    seen = [int(line.split()[-1][2:]) for line in open(peer_log) if line.startswith('device detach')]
    if not removed:
        return False, 'the controller was not removed'
    later = [t for t in seen if t >= removed[-1]]
    if not later:
        return False, 'the PC saw no detach after the removal'
    ms = (later[0] - removed[-1]) / 1000
    return ms <= 1000, f'the PC saw the detach {ms:.0f} ms after the controller went away'


def delays(in_log, arrivals_log):
    """Milliseconds from each numbered report's write on the gadget to its arrival."""
    sent = {}
    for line in open(in_log):
        words = line.split()
        if len(words) == 2 and words[0].isdigit():
            sent[int(words[0])] = int(words[1])
    arrived = {}
    for line in open(arrivals_log):
        words = line.split()
        if words[:2] == ['device', 'input'] and len(words) >= 6:
            report = bytes.fromhex(words[4])
            arrived.setdefault(report[62] << 8 | report[63], int(words[5][2:]))
        elif len(words) == 2 and words[0].isdigit():
            arrived.setdefault(int(words[0]), int(words[1]))
    return sorted((arrived[n] - sent[n]) / 1000 for n in sent if n in arrived)


def check_bench(forward_in, peer_log, bare_in, bare_log, count):
    figures = []
    for name, (sent, arrived) in (('forwarded', (forward_in, peer_log)), ('bare hidraw read', (bare_in, bare_log))):
        found = delays(sent, arrived)
        if len(found) < count:
            return False, f'{name}: only {len(found)} of {count} reports matched'
        figures.append((statistics.median(found), found[min(len(found) - 1, int(len(found) * 0.99))], len(found)))
    (fm, fp, fn), (bm, bp, bn) = figures
    return True, (f'input report to the datagram at the peer: median {fm:.3f} ms p99 {fp:.3f} ms ({fn} reports); '
                  f'bare hidraw read: median {bm:.3f} ms p99 {bp:.3f} ms ({bn}); '
                  f'ratio median {fm / bm:.2f}x p99 {fp / bp:.2f}x')


def main():
    what, args = sys.argv[1], sys.argv[2:]
    if what == 'attach':
        ok, detail = check_attach(args[0], args[1], int(args[2]) if len(args) > 2 else 1)
    elif what == 'inputs':
        ok, detail = check_inputs(args[0], int(args[1]), int(args[2]))
    elif what == 'outputs':
        ok, detail = check_outputs(args[0], int(args[1]), args[2])
    elif what == 'neutral':
        ok, detail = check_neutral(args[0])
    elif what == 'bluetooth_output':
        ok, detail = check_bluetooth_output(args[0], int(args[1]), args[2])
    elif what == 'detach_after':
        ok, detail = check_detach_after(args[0], args[1])
    elif what == 'bench':
        ok, detail = check_bench(args[0], args[1], args[2], args[3], int(args[4]))
    else:
        sys.exit(f'unknown check {what}')
    print(detail)
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main()
