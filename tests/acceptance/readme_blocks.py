#!/usr/bin/env python3
"""Prints the sh blocks of one sub-section of the README as one script.

  readme_blocks.py README "SUB-SECTION TITLE" BUILD_DIR [N]

The sub-section is the "### " (or "#### ") heading of that title; its blocks
are printed in order as they stand, with "build/" meaning BUILD_DIR; with N,
only its Nth block (from 1), for steps taken while something else runs.
"""
import re
import sys


def main():
    readme, title, build = sys.argv[1:4]
    only = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    text = open(readme, encoding="utf-8").read()
    match = re.search(r"^####? " + re.escape(title) + r"\n(.*?)(?=^##)", text + "\n##", re.S | re.M)
    if not match:
        raise SystemExit("README has no sub-section %r" % title)
    blocks = re.findall(r"^```sh\n(.*?)^```", match.group(1), re.S | re.M)
    if not blocks:
        raise SystemExit("README's %r holds no sh block" % title)
    if only:
        if only > len(blocks):
            raise SystemExit("README's %r holds %d sh blocks, not %d" % (title, len(blocks), only))
        blocks = [blocks[only - 1]]
    for block in blocks:
        sys.stdout.write(re.sub(r"(?<![\w/.])build/", build.rstrip("/") + "/", block))


if __name__ == "__main__":
    main()
