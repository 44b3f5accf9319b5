#!/usr/bin/python3
"""Compares two walks that walk_dump.py wrote (OLD and NEW), answer by
answer: the same requests; where an answer's counts and the ids and order
of its entries are the same, its DIDL-Lite byte for byte. Prints what
differs (at most 10 answers in full) and a summary; exits 1 when anything
differs.

  walk_diff.py OLD NEW
"""
import json
import re
import sys

ID = re.compile(r'<(?:item|container) id="([^"]*)"')


def main():
    old, new = (json.load(open(path)) for path in sys.argv[1:3])
    differing, shown, compared = 0, 0, 0
    for visit in ("first", "again"):
        a, b = old[visit], new[visit]
        for key in sorted(set(a) | set(b)):
            compared += 1
            if key not in a or key not in b:
                differing += 1
                print("%s %s: asked in only one walk (%s)" % (visit, key, "old" if key in a else "new"))
                continue
            (ra, ta, da), (rb, tb, db) = a[key], b[key]
            if (ra, ta) != (rb, tb) or ID.findall(da) != ID.findall(db):
                differing += 1
                print("%s %s: counts %d/%d against %d/%d, or other entries" % (visit, key, ra, ta, rb, tb))
            elif da != db:
                differing += 1
                if shown < 10:
                    shown += 1
                    at = next(i for i in range(min(len(da), len(db)) + 1) if i >= min(len(da), len(db)) or da[i] != db[i])
                    print("%s %s: DIDL differs at byte %d:\n  old ...%s\n  new ...%s"
                          % (visit, key, at, da[max(0, at - 80):at + 120], db[max(0, at - 80):at + 120]))
    print("%d answers compared (two walks each), %d differ" % (compared, differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
