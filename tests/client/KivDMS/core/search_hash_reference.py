#!/usr/bin/env python3
"""The container-id formula in 32-bit arithmetic over UTF-16 code units.
Reads lines "parent TAB q TAB fields TAB groupBy TAB sortBy TAB alpha TAB start TAB count TAB override",
prints "c/%x" for each."""
import sys
M = 0xFFFFFFFF
def comb(seed, v): return (seed ^ ((v + 0x9E3779B9 + (seed << 6) + (seed >> 2)) & M)) & M
def text(s):
    seed = 0
    for i in range(0, len(b := s.encode("utf-16-le")), 2): seed = comb(seed, b[i] | b[i + 1] << 8)
    return seed
for line in sys.stdin.read().splitlines():
    p, *f = line.split("\t"); h = 0
    for v in [text(x) for x in f[:4]] + [int(x) & M for x in f[4:]]: h = comb(h, v)
    print("c/%x" % comb(comb(0, text(p)), h))
