#!/usr/bin/env python3
"""Random well-formed criteria trees ("and", "or", parentheses over the four
text properties) against a translation written here from the rules: the C++
tool must give the same query text for every case.

Usage: search_criteria_reference.py TOOL [CASES] [SEED]"""
import random
import subprocess
import sys

FIELDS = {"dc:title": "title", "upnp:artist": "artist", "upnp:album": "album", "upnp:genre": "genre"}
OPS = {"=": "==", "contains": "=~"}
ALPHABET = 'ab xyZ09\\"\u00e9\u4e2d-_.'
SPACE = [" ", "  ", "\t", "\x0b", "\x0c", " \t "]  # no line feed: the tool reads a case a line


def quote_criteria(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def quote_query(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def gen(rng, depth):
    """(criteria text, precedence, query) of a random sub-tree.
    precedence: 2 a condition or a group, 1 an "and" chain, 0 an "or" chain."""
    if depth == 0 or rng.random() < 0.3:
        prop = rng.choice(list(FIELDS))
        op = rng.choice(list(OPS))
        value = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 6)))
        text = prop + rng.choice(SPACE) + op + rng.choice(SPACE) + quote_criteria(value)
        return text, 2, FIELDS[prop] + OPS[op] + quote_query(value)
    kind = rng.choice(["and", "or", "group"])
    if kind == "group":
        text, _, query = gen(rng, depth - 1)
        return "(" + rng.choice(["", " "]) + text + rng.choice(["", "\t"]) + ")", 2, query
    left = gen(rng, depth - 1)
    right = gen(rng, depth - 1)
    # The grammar folds left and binds "and" tighter: parenthesise an operand
    # that would otherwise regroup.
    need = 1 if kind == "and" else 0
    lt, lp, lq = left
    rt, rp, rq = right
    if lp < need:
        lt = "(" + lt + ")"
    if rp <= need:
        rt = "(" + rt + ")"
    text = lt + rng.choice(SPACE) + kind + rng.choice(SPACE) + rt
    query = "(" + lq + (" " if kind == "and" else " OR ") + rq + ")"
    return text, need, query


def main():
    tool = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 90)
    cases = []
    while len(cases) < count:
        text, _, query = gen(rng, 4)
        if text.count("(") <= 32 and len(text) <= 2048:
            cases.append((text, query))
    lines = [t for t, _ in cases]
    data = ("\n".join(lines) + "\n").encode("utf-8")
    out = subprocess.run([tool], input=data, stdout=subprocess.PIPE, check=True, timeout=120).stdout
    answers = out.decode("utf-8").split("\n")[:-1]
    if len(answers) != len(cases):
        print("expected %d answers, got %d" % (len(cases), len(answers)))
        return 1
    bad = 0
    for (text, query), line, answer in zip(cases, lines, answers):
        if answer != query:
            bad += 1
            if bad <= 5:
                print("criteria: %r\n expected: %r\n got:      %r" % (line, query, answer))
    print("%d of %d cases agree" % (len(cases) - bad, len(cases)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
