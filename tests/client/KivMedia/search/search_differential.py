#!/usr/bin/env python3
"""Generates search queries and evaluates them over a login file on its own:
it reads each medium's property values with plain SQL and applies the
language's meaning in Python (AND and OR group to the right without
precedence; "=" matches a value's index word without case, "!=" a value
with another word; numbers compare as integers; a media type matches on
its first part; a value list is any of its values).

Usage: search_differential.py LOGIN_FILE OUT_FILE COUNT SEED
Writes one line per query: the query, a tab, the matching medium ids
(sorted, joined by ",")."""
import random
import sqlite3
import sys

WORDS = {"artist": ["abba", "queen", "muse", "blur", "oasis", "kiss", "yes", "toto"],
         "genre": ["jazz", "rock", "pop", "folk", "soul"],
         "tags": ["live", "demo", "remix", "acoustic", "cover", "rare"]}
NUMBERS = {"year": (1975, 2024), "width": (100, 2000)}
KINDS = ["audio", "video", "photo"]


def load(path):
    db = sqlite3.connect(path)
    media = {}
    for medium, name, value in db.execute(
            "SELECT m.MediumIDStr, pn.Text, pv.Text FROM Mediums m JOIN MediumPropMap mpm ON mpm.MediumID=m.MediumID "
            "JOIN Property p ON p.PropID=mpm.PropID JOIN PropName pn ON pn.PropNameID=p.PropNameID "
            "JOIN PropValue pv ON pv.PropValueID=p.PropValueID WHERE m.Available!=0"):
        media.setdefault(medium, {}).setdefault(name, []).append(value)
    ids = [row[0] for row in db.execute("SELECT MediumIDStr FROM Mediums")]
    db.close()
    return media, ids


def condition(rng):
    kind = rng.random()
    if kind < 0.35:
        name = rng.choice(list(WORDS))
        op = rng.choice(["=", "=", "=", "!="])
        if op == "=" and rng.random() < 0.3:
            values = rng.sample(WORDS[name], rng.randint(2, 3))
            return "%s%s(%s)" % (name, rng.choice(["=", " = "]), " , ".join(values))
        word = rng.choice(WORDS[name])
        return "%s%s%s" % (name, op, word.upper() if rng.random() < 0.2 else word)
    if kind < 0.7:
        name = rng.choice(list(NUMBERS))
        low, high = NUMBERS[name]
        return "%s%s%d" % (name, rng.choice(["=", ">", "<", ">=", "<="]), rng.randint(low, high))
    if kind < 0.85:
        return "mediaType=%s" % rng.choice(KINDS)
    ids = ["K%04d" % rng.randint(0, 1100) for _ in range(rng.randint(1, 3))]
    return "kivMediumId=%s" % (ids[0] if len(ids) == 1 else "(" + " , ".join(ids) + ")")


def expression(rng, depth):
    parts = []
    for _ in range(rng.randint(1, 3)):
        if depth < 2 and rng.random() < 0.25:
            parts.append("(" + expression(rng, depth + 1) + ")")
        else:
            parts.append(condition(rng))
    out = parts[0]
    for part in parts[1:]:
        out += rng.choice([" ", " AND ", " & ", " OR ", " OR "]) + part
    return out


def tokens(query):
    out, i = [], 0
    while i < len(query):
        if query[i] in "()":
            out.append(query[i])
            i += 1
        elif query[i] == " ":
            i += 1
        else:
            j = i
            while j < len(query) and query[j] not in " ()":
                j += 1
            out.append(query[i:j])
            i = j
    return out


def parse(toks, at):
    """A right-grouped expression from toks[at]; returns (tree, next index)."""
    if toks[at] == "(":
        left, at = parse(toks, at + 1)
        at += 1  # ")"
    else:
        left, at = toks[at], at + 1
        if left.endswith("=") and at < len(toks) and toks[at] == "(":  # a value list
            close = toks.index(")", at)
            left = left + "(" + " ".join(toks[at + 1:close]) + ")"
            at = close + 1
        elif at < len(toks) and toks[at] in ("=",):
            left, at = left + toks[at] + toks[at + 1], at + 2
    if at < len(toks) and toks[at] != ")":
        op = "OR" if toks[at] == "OR" else "AND"
        if toks[at] in ("AND", "&", "OR"):
            at += 1
        right, at = parse(toks, at)
        return (op, left, right), at
    return left, at


def atoi(text):
    text = text.lstrip()
    sign, i = 1, 0
    if text[:1] in "+-":
        sign, i = (-1 if text[0] == "-" else 1), 1
    j = i
    while j < len(text) and text[j].isdigit():
        j += 1
    return sign * int(text[i:j]) if j > i else 0


def matches(leaf, medium, props):
    for op in ("!=", ">=", "<=", "=", ">", "<"):
        if op in leaf:
            name, value = leaf.split(op, 1)
            break
    if value.startswith("("):
        values = [v for v in value[1:-1].split(" ") if v not in (",", "")]
    else:
        values = [value]
    if name == "kivMediumId":
        return medium in values
    stored = props.get(name, [])
    if name == "mediaType":
        return any(s.lower().startswith(v.lower()) and "." in s for s in stored for v in values)
    if name in NUMBERS:
        n = int(values[0])
        test = {"=": lambda s: s == str(n), ">": lambda s: atoi(s) > n, "<": lambda s: atoi(s) < n,
                ">=": lambda s: atoi(s) >= n, "<=": lambda s: atoi(s) <= n}[op]
        return any(test(s) for s in stored)
    if op == "!=":
        return any(s.lower() != values[0].lower() for s in stored)
    return any(s.lower() == v.lower() for s in stored for v in values)


def evaluate(tree, media, ids):
    if isinstance(tree, tuple):
        op, left, right = tree
        a, b = evaluate(left, media, ids), evaluate(right, media, ids)
        return a & b if op == "AND" else a | b
    return {m for m in ids if matches(tree, m, media.get(m, {}))}


def normalised(query):
    # " = " around a comparison and the list's blanks only separate tokens here.
    return query.replace(" = ", "=")


def main():
    path, out, count, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    media, ids = load(path)
    rng = random.Random(seed)
    with open(out, "w", encoding="utf-8") as f:
        for _ in range(count):
            query = expression(rng, 0)
            tree, _ = parse(tokens(normalised(query)), 0)
            found = sorted(evaluate(tree, media, ids))
            f.write("%s\t%s\n" % (query, ",".join(found)))


if __name__ == "__main__":
    main()
