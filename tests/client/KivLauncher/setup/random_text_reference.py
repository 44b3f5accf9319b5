#!/usr/bin/python3
"""Random texts of kinds 0, 1 and 2 from recorded generator outputs.

Reads one 32-bit output per line from standard input and prints, for each
length given as an argument, three lines: the texts of kind 0, 1 and 2 of
that length, each taking the next outputs in turn."""
import string
import sys

ALPHABETS = {
    0: string.digits + string.ascii_uppercase + string.ascii_lowercase,
    1: string.ascii_uppercase + string.ascii_lowercase,
    2: string.digits,
}

outputs = iter(int(line) for line in sys.stdin if line.strip())
for length in map(int, sys.argv[1:]):
    for kind in (0, 1, 2):
        alphabet = ALPHABETS[kind]
        print("".join(alphabet[next(outputs) % len(alphabet)] for _ in range(length)))
