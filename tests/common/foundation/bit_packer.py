#!/usr/bin/env python3
"""Reference packer for the bit writer's tests, on Python's big integers.

Reads lines "BUFFERHEX VALUE COUNT POSITION" from stdin; for each, treats the
buffer as one big-endian number, replaces the COUNT bits that start POSITION
bits from its top with the low COUNT bits of VALUE, and prints the buffer in
hex, one line per input line.
"""
import sys

for line in sys.stdin:
    hexbytes, value, count, position = line.split()
    value, count, position = int(value), int(count), int(position)
    size = len(hexbytes) // 2
    bits = size * 8
    number = int(hexbytes, 16)
    shift = bits - position - count
    mask = ((1 << count) - 1) << shift
    number = (number & ~mask) | ((value & ((1 << count) - 1)) << shift)
    print(number.to_bytes(size, "big").hex())
