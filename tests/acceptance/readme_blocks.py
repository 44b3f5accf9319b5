#!/usr/bin/env python3
"""Prints the sh blocks of one sub-section of the README as one script.

  readme_blocks.py README "SUB-SECTION TITLE" BUILD_DIR

The sub-section is the "### " heading of that title; its blocks are printed
in order as they stand, with "build/" meaning BUILD_DIR.
"""
import re
import sys


def main():
    readme, title, build = sys.argv[1:4]
    text = open(readme, encoding="utf-8").read()
    match = re.search(r"^### " + re.escape(title) + r"\n(.*?)(?=^##)", text + "\n##", re.S | re.M)
    if not match:
        raise SystemExit("README has no sub-section %r" % title)
    blocks = re.findall(r"^```sh\n(.*?)^```", match.group(1), re.S | re.M)
    if not blocks:
        raise SystemExit("README's %r holds no sh block" % title)
    for block in blocks:
        sys.stdout.write(re.sub(r"(?<![\w/.])build/", build.rstrip("/") + "/", block))


if __name__ == "__main__":
    main()
