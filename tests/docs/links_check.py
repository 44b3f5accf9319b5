#!/usr/bin/env python3
"""Every link between the README and the pages under docs/ leads somewhere.

A relative link must name a file that exists, and a link with a "#..."
part a heading of that file (as the heading's anchor: lower case, spaces
as hyphens, punctuation dropped). Pages move and sections change their
titles; a link left pointing at the old place fails here instead of
sending a reader nowhere. Addresses with a scheme (https://...) are not
followed. Headings and links inside fenced code blocks do not count.

Usage: links_check.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
FENCE = re.compile(r"^```.*?^```", re.S | re.M)


def prose(path):
    return FENCE.sub("", path.read_text(encoding="utf-8"))


def anchor(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(path):
    return {anchor(h) for h in re.findall(r"^#+ (.*)$", prose(path), re.M)}


def main():
    pages = [ROOT / "README.md"] + sorted((ROOT / "docs").rglob("*.md"))
    failures = []
    links = 0
    for page in pages:
        for target in re.findall(r"\]\(([^)\s]+)\)", prose(page)):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue
            links += 1
            path, _, fragment = target.partition("#")
            linked = (page.parent / path).resolve() if path else page
            where = page.relative_to(ROOT)
            if not linked.exists():
                failures.append("%s links %s, which does not exist" % (where, target))
            elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
                failures.append("%s links %s, whose page has no heading %r" % (where, target, fragment))
    for f in failures:
        print("FAIL " + f)
    print("%d links in %d pages" % (links, len(pages)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
