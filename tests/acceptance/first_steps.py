#!/usr/bin/env python3
"""Reads the README's "First steps" into the script the acceptance suite runs.

  first_steps.py README BUILD_DIR STEPS_SH

The section's sh blocks hold the commands in order: the first is the start,
the last the stop; the suite runs those two itself (it must check the
system between them). Every other command goes into STEPS_SH as it stands,
with "build/" meaning BUILD_DIR; each step's output lands in
OUT/step-N.out (OUT is the script's argument), and the first that fails
ends the script with its number and line. Writes STEPS_SH.start,
STEPS_SH.stop and STEPS_SH.list (N, a tab, the line) beside it; the latter
two without the extension .sh.
"""
import re
import shlex
import sys

START = "bash scripts/start.sh"
STOP = "build/bin/KivLauncher --stop"


def commands(readme):
    text = open(readme, encoding="utf-8").read()
    match = re.search(r"^## First steps\n(.*?)(?=^## )", text, re.S | re.M)
    if not match:
        raise SystemExit("README has no First steps section")
    lines = []
    for block in re.findall(r"^```sh\n(.*?)^```", match.group(1), re.S | re.M):
        for line in block.splitlines():
            if line.strip() and not line.lstrip().startswith("#"):
                lines.append(line)
    if len(lines) < 3 or lines[0] != START or lines[-1] != STOP:
        raise SystemExit("First steps must begin with %r and end with %r" % (START, STOP))
    return lines


def main():
    readme, build, script = sys.argv[1:4]
    lines = commands(readme)
    # "build/" at the start of a word is the build folder, wherever it lies.
    located = [re.sub(r"(^|[\s\"'(])build/", lambda m: m.group(1) + build + "/", line) for line in lines]
    base = script[:-3] if script.endswith(".sh") else script
    with open(base + ".start", "w") as f:
        f.write(lines[0] + "\n")
    with open(base + ".stop", "w") as f:
        f.write(located[-1] + "\n")
    with open(script, "w") as f, open(base + ".list", "w") as listing:
        f.write('out="$1"\n')
        for number, (line, command) in enumerate(zip(lines[1:-1], located[1:-1]), start=2):
            listing.write("%d\t%s\n" % (number, line))
            f.write("echo %s\n" % shlex.quote("step %d: %s" % (number, line)))
            f.write("{ %s\n} >\"$out/step-%d.out\" 2>&1\n" % (command, number))
            f.write("rc=$?\ncat \"$out/step-%d.out\"\n" % number)
            f.write("if [ \"$rc\" != 0 ]; then echo %s; exit 1; fi\n"
                    % shlex.quote("step %d failed: %s" % (number, line)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
