#!/usr/bin/env python3
"""Reads COUNT numbered input reports straight from a hidraw node and writes "N MICROS" per
report: the bare path, the base of the forwarding latency figure."""
import os, select, sys, time

node, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
fd = os.open(node, os.O_RDONLY)
with open(out, 'w') as log:
    deadline = time.monotonic() + 120
    for _ in range(count):
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        report = os.read(fd, 64)
        stamp = time.monotonic_ns() // 1000
        if len(report) == 64:
            log.write(f'{report[62] << 8 | report[63]} {stamp}\n')
