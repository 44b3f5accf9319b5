#!/usr/bin/env python3
"""Cross-checks the text codec against Python's UTF-8 codec on random input.

General text must match bytes.decode('utf-8', 'replace') and str.encode('utf-8');
file names must match the 'surrogateescape' handler and round-trip byte for byte.
"""
import random
import subprocess
import sys

CASES = 4000


def random_text(rng):
    out = []
    for _ in range(rng.randint(0, 12)):
        kind = rng.random()
        if kind < 0.4:
            out.append(chr(rng.randint(0x20, 0x7E)))
        elif kind < 0.75:
            c = rng.randint(0x80, 0xFFFF)
            out.append(chr(c if not 0xD800 <= c <= 0xDFFF else 0xE000))
        else:
            out.append(chr(rng.randint(0x10000, 0x10FFFF)))
    return "".join(out)


def random_bytes(rng):
    text = random_text(rng).encode("utf-8")
    parts = [text]
    for _ in range(rng.randint(0, 4)):
        kind = rng.random()
        if kind < 0.3:
            junk = bytes([rng.randint(0x80, 0xFF)])                    # lone byte
        elif kind < 0.5:
            junk = chr(rng.randint(0x800, 0x10FFFF)).encode("utf-8", "surrogatepass")[:-1]  # cut off
        elif kind < 0.7:
            junk = ("\\ud%03x" % rng.randint(0x800, 0xFFF)).encode().decode("unicode_escape").encode("utf-8", "surrogatepass")
        elif kind < 0.85:
            junk = bytes([0xC0 | rng.randint(0, 1), rng.randint(0x80, 0xBF)])  # overlong
        else:
            junk = bytes(rng.randint(0, 255) for _ in range(rng.randint(1, 5)))
        parts.append(junk)
    rng.shuffle(parts)
    return b"".join(parts)


def points(s):
    return "".join("%08x" % ord(c) for c in s)


def main():
    probe = sys.argv[1]
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 20261215)
    lines, expected = [], []
    for _ in range(CASES):
        b = random_bytes(rng)
        lines.append("D " + b.hex())
        expected.append(points(b.decode("utf-8", "replace")))
        t = random_text(rng)
        lines.append("E " + points(t))
        expected.append(t.encode("utf-8").hex())
        lines.append("F " + b.hex())
        expected.append(points(b.decode("utf-8", "surrogateescape")) + "|" + b.hex())
    result = subprocess.run([probe], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    got = result.stdout.splitlines()
    if len(got) != len(expected):
        print("probe gave %d answers for %d questions" % (len(got), len(expected)))
        return 1
    failures = [(q, w, g) for q, w, g in zip(lines, expected, got) if w != g]
    for q, w, g in failures[:10]:
        print("MISMATCH %s\n  python: %s\n  kiv:    %s" % (q, w, g))
    print("%d passed, %d failed" % (len(lines) - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
