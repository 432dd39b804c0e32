#!/usr/bin/env python3
"""Plays a DualSense paired over Bluetooth, through /dev/uhid (bus type Bluetooth).

Declares the controller's Bluetooth reports (the short input report 0x01, the full input and
output reports 0x31 of 78 bytes, the feature reports 0x05, 0x09 and 0x20), answers the feature
reads with their Bluetooth form (CRC-32 of 0xA3 and the report in the last four bytes), records
every output report the host writes (one line each in OUT_LOG: "MONOTONIC_US HEX") and sends
input reports on command, numbered from the base given after the logs. Commands arrive one per line on the FIFO given: "inputs N" sends N
full reports whose state is the wired controller's numbered report (dualsense_gadget.input_report),
each logged to IN_LOG as "N MONOTONIC_US"; "destroy" removes the device and logs
"destroyed MONOTONIC_US" to IN_LOG; "quit" ends it.
Standard library only: it runs from the host's root file system inside the guest.
"""
import os, struct, sys, threading, time, zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dualsense_gadget import feature_answer, input_report  # noqa: E402

UHID_DESTROY, UHID_OUTPUT, UHID_GET_REPORT, UHID_GET_REPORT_REPLY = 1, 6, 9, 10
UHID_CREATE2, UHID_INPUT2, UHID_SET_REPORT, UHID_SET_REPORT_REPLY = 11, 12, 13, 14
EVENT_SIZE = 4380
BUS_BLUETOOTH = 0x05

RDESC = bytes.fromhex(
    '05010905a101'
    '8501 093009310932093515002600ff 750895048102 0600ff 0920 95058102'.replace(' ', '') +
    '8531 0921 954d 8102'.replace(' ', '') +
    '8531 0922 954d 9102'.replace(' ', '') +
    '8505 0923 9528 b102'.replace(' ', '') +
    '8509 0924 9513 b102'.replace(' ', '') +
    '8520 0925 953f b102'.replace(' ', '') + 'c0')


def seal(prefix, report):
    report = bytearray(report)
    crc = zlib.crc32(bytes([prefix]) + bytes(report[:-4]))
    report[-4:] = crc.to_bytes(4, 'little')
    return bytes(report)


def bluetooth_feature(report_id):
    """The wired answer with the CRC in its last four bytes, as the controller sends it on Bluetooth."""
    return seal(0xA3, feature_answer(report_id))


def bluetooth_input(number):
    """Report 0x31: a sequence tag, the wired report's 63 state bytes, padding, the CRC."""
    wired = input_report(number)
    report = bytearray(78)
    report[0] = 0x31
    report[1] = (number & 0x0F) << 4
    report[2:65] = wired[1:]
    return seal(0xA1, report)


def micros():
    return time.monotonic_ns() // 1000


class Controller:
    def __init__(self, out_log):
        self.fd = os.open('/dev/uhid', os.O_RDWR)
        self.lock = threading.Lock()
        self.out_log = out_log
        self.alive = True
        create = struct.pack('<I128s64s64sHHIIII', UHID_CREATE2, b'DualSense Wireless Controller',
                             b'00:11:22:33:44:55', b'a0:b1:c2:d3:e4:f5', len(RDESC), BUS_BLUETOOTH,
                             0x054C, 0x0CE6, 0x0100, 0) + RDESC
        self.write(create)
        threading.Thread(target=self.serve, daemon=True).start()

    def write(self, event):
        with self.lock:
            os.write(self.fd, event.ljust(EVENT_SIZE, b'\0'))

    def serve(self):
        with open(self.out_log, 'a', buffering=1) as log:
            while self.alive:
                try:
                    event = os.read(self.fd, EVENT_SIZE)
                except OSError:
                    return
                kind = struct.unpack_from('<I', event)[0]
                if kind == UHID_OUTPUT:
                    size = struct.unpack_from('<H', event, 4 + 4096)[0]
                    log.write(f'{micros()} {event[4:4 + size].hex()}\n')
                elif kind == UHID_GET_REPORT:
                    request, number, _ = struct.unpack_from('<IBB', event, 4)
                    if number in (0x05, 0x09, 0x20):
                        data = bluetooth_feature(number)
                        self.write(struct.pack('<IIHH', UHID_GET_REPORT_REPLY, request, 0, len(data)) + data)
                    else:
                        self.write(struct.pack('<IIHH', UHID_GET_REPORT_REPLY, request, 5, 0))  # EIO
                elif kind == UHID_SET_REPORT:
                    request = struct.unpack_from('<I', event, 4)[0]
                    self.write(struct.pack('<IIH', UHID_SET_REPORT_REPLY, request, 0))

    def send(self, report):
        self.write(struct.pack('<IH', UHID_INPUT2, len(report)) + report)

    def destroy(self):
        self.alive = False
        self.write(struct.pack('<I', UHID_DESTROY))


def main():
    fifo, out_log, in_log = sys.argv[1:4]
    controller = Controller(out_log)
    number = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    with open(in_log, 'a', buffering=1) as sent:
        while True:
            with open(fifo) as commands:
                for line in commands:
                    words = line.split()
                    if words[:1] == ['quit']:
                        return
                    if words[:1] == ['destroy']:
                        stamp = micros()
                        controller.destroy()
                        sent.write(f'destroyed {stamp}\n')
                    if words[:1] == ['inputs']:
                        for _ in range(int(words[1])):
                            number = (number + 1) & 0xFFFF
                            stamp = micros()
                            controller.send(bluetooth_input(number))
                            sent.write(f'{number} {stamp}\n')
                            time.sleep(0.004)


if __name__ == '__main__':
    main()
