#!/usr/bin/python3
"""The figure of interleaved rounds: the median of the per-round ratios
Kiv/peer with their range, beside both sides' medians.

  as a module: rounds.summary(label, kiv, peer, unit, peer_name, goal)
  as a script: rounds.py LABEL UNIT PEER_NAME [GOAL] < lines of "KIV PEER"
"""
import statistics
import sys


def summary(label, kiv, peer, unit, peer_name="minidlna", goal=""):
    ratios = [k / p for k, p in zip(kiv, peer) if p > 0]
    if not ratios:
        return "%s: no rounds measured" % label
    return ("%s: Kiv %.2f %s, %s %.2f %s, ratio %.2f (%.2f-%.2f over %d rounds)%s"
            % (label, statistics.median(kiv), unit, peer_name, statistics.median(peer), unit,
               statistics.median(ratios), min(ratios), max(ratios), len(ratios),
               " (goal %s)" % goal if goal else ""))


def main():
    label, unit, peer_name = sys.argv[1:4]
    goal = sys.argv[4] if len(sys.argv) > 4 else ""
    pairs = [tuple(float(v) for v in line.split()[:2]) for line in sys.stdin if line.strip()]
    print(summary(label, [k for k, _ in pairs], [p for _, p in pairs], unit, peer_name, goal))


if __name__ == "__main__":
    main()
