#!/usr/bin/env python3
"""Plays a DualSense on the guest's USB gadget (/dev/hidg0).

Answers the feature reports 0x05, 0x09 and 0x20, records every output report the host
writes (one line each in OUT_LOG: "MONOTONIC_US HEX") and sends input reports on command.
Commands arrive one per line on the FIFO given: "inputs N" sends N numbered input reports
(its sequence counter in byte 7, the whole number in bytes 62-63), each logged to IN_LOG as "N MONOTONIC_US"; "quit" ends it.
Standard library only: it runs from the host's root file system inside the guest.
"""
import fcntl, os, select, struct, sys, threading, time

HIDG = '/dev/hidg0'
GADGET_HID_WRITE_GET_REPORT = 0x40486742   # _IOW('g', 0x42, struct usb_hidg_report)


def feature_answer(report_id):
    """Plausible contents: calibration (0x05), pairing info with a MAC (0x09), firmware (0x20)."""
    if report_id == 0x05:
        body = bytes(6) + struct.pack('<6h', 8192, -8192, 8192, -8192, 8192, -8192) \
            + struct.pack('<2h', 540, 540) + struct.pack('<6h', 8192, -8192, 8192, -8192, 8192, -8192)
        size = 41
    elif report_id == 0x09:
        body = bytes([0x11, 0x22, 0x33, 0x44, 0x55, 0x66])
        size = 20
    else:
        body = b'Jun 10 2024' + bytes(5) + b'12:00:00'
        size = 64
    return (bytes([report_id]) + body).ljust(size, b'\0')


def input_report(number):
    """Report 0x01, 64 bytes: sticks centred, nothing pressed, numbered."""
    report = bytearray(64)
    report[0] = 0x01
    report[1:5] = bytes([0x80, 0x80, 0x80, 0x80])
    report[8] = 0x08                     # d-pad released
    report[7] = number & 0xFF
    report[62] = (number >> 8) & 0xFF
    report[63] = number & 0xFF
    return bytes(report)


def micros():
    return time.monotonic_ns() // 1000


def open_gadget():
    for _ in range(300):
        try:
            return os.open(HIDG, os.O_RDWR)
        except OSError:
            time.sleep(0.02)
    sys.exit('gadget: no ' + HIDG)


def preload_features(fd):
    for report_id in (0x05, 0x09, 0x20):
        data = feature_answer(report_id)
        fcntl.ioctl(fd, GADGET_HID_WRITE_GET_REPORT, struct.pack('<BBH64s4x', report_id, 0, len(data), data))


def record_outputs(fd, path):
    with open(path, 'a', buffering=1) as log:
        while True:
            try:
                ready, _, _ = select.select([fd], [], [], 0.5)
                if ready:
                    data = os.read(fd, 64)
                    log.write(f'{micros()} {data.hex()}\n')
            except OSError:
                time.sleep(0.05)          # ESHUTDOWN while the gadget is unbound


def main():
    fifo, out_log, in_log = sys.argv[1:4]
    fd = open_gadget()
    preload_features(fd)
    threading.Thread(target=record_outputs, args=(fd, out_log), daemon=True).start()
    number = 0
    with open(in_log, 'a', buffering=1) as sent:
        while True:
            with open(fifo) as commands:
                for line in commands:
                    words = line.split()
                    if words[:1] == ['quit']:
                        return
                    if words[:1] == ['inputs']:
                        for _ in range(int(words[1])):
                            number = (number + 1) & 0xFFFF
                            stamp = micros()
                            try:
                                os.write(fd, input_report(number))
                            except OSError as error:
                                sent.write(f'error {error}\n')
                                break
                            sent.write(f'{number} {stamp}\n')
                            time.sleep(0.004)
                    if words[:1] == ['preload']:
                        preload_features(fd)


if __name__ == '__main__':
    main()
