#!/usr/bin/env python3
"""Every command in the code blocks of the README and of the user's pages
under docs/ (docs/*.md: live TV, widgets, settings, logs, ...) is run by a test.

Their fenced blocks tagged sh (or untagged) hold commands; blocks
tagged text hold usage forms and are not run. A command is covered

- when it is one of the "First steps" that tests/acceptance/first_steps.py
  reads out of the README (the acceptance suite runs them as they stand:
  the middle ones as its steps script, the last as its stop line), or
- by an entry of COVERED below: the files that run it, each with the text
  it must still hold there, or
- when its "### " (or "#### ") sub-section is one of RUN_WHOLE, which the acceptance
  suite reads out of its page and runs block by block (readme_blocks.py).

Blocks tagged xml or lua hold a file's lines that a sub-section's text
shows; they are not run either.

Checked both ways: a command with no cover fails, and so does an entry
whose command left those pages or whose runner no longer holds its text.
An entry of kind "same" must be the README's command itself, with only the
folder of the program written the runner's way ("$bin/kivreg" for
build/bin/kivreg); an entry of kind "parts" covers a script by the places
that run each of its steps.
"""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
sys.path.insert(0, str(ROOT / "tests" / "acceptance"))
import first_steps  # noqa: E402

COVERED = {
    # CI's entry point is the README's test command itself.
    "bash scripts/test.sh": ("same", [(".ci/run", "exec bash scripts/test.sh")]),
    # start.sh is the install, the build and the start: test.sh (which CI
    # runs) does the first two, the acceptance suite the start as it stands.
    "bash scripts/start.sh": ("parts", [
        ("scripts/start.sh", 'bash "$here/scripts/install-packages.sh"'),
        ("scripts/start.sh", 'bash "$here/scripts/build.sh"'),
        ("scripts/start.sh", 'exec bash "$here/scripts/launch.sh" "$@"'),
        ("scripts/test.sh", 'bash "$here/scripts/install-packages.sh"'),
        ("scripts/test.sh", 'bash "$here/scripts/build.sh"'),
        ("tests/acceptance/acceptance.sh", 'bash "$src/scripts/launch.sh"'),
    ]),
    # The first run of the setup wizard in the acceptance suite, on the
    # stand-in of the web service.
    "build/bin/kivreg set 'Software\\Dorvane\\Kiv\\KivTrayIcon' portalserver --string \"$portal\"": ("same", [
        ("tests/acceptance/checks.sh",
         "\"$bin/kivreg\" set 'Software\\Dorvane\\Kiv\\KivTrayIcon' portalserver --string \"$portal\""),
    ]),
    "build/bin/KivSetupWizard": ("same", [("tests/acceptance/first_run_wizard.sh", '"$bin/KivSetupWizard"')]),
    # The widget section's two looks at the widget runtime, before the
    # acceptance suite browses the shipped widget as a player.
    "build/bin/vekcall ZumletManager getZumlets": ("same", [
        ("tests/acceptance/checks_widgets.sh", '"$bin/vekcall" ZumletManager getZumlets'),
    ]),
    "build/bin/vekcall ZumletManager getZumletContent '[\"anna\", \"tour\", \"/\"]'": ("same", [
        ("tests/acceptance/checks_widgets.sh", '"$bin/vekcall" ZumletManager getZumletContent \'["anna", "tour", "/"]\''),
    ]),
    # The host's log test raises the level this way and reads the lines it lets through.
    "build/bin/kivreg set 'Software\\Dorvane\\Kiv' LogLevel --dword 4": ("same", [
        ("tests/client/Kiv/host_shutdown_log.sh", "\"$KIV_BIN_DIR/kivreg\" set 'Software\\Dorvane\\Kiv' LogLevel --dword 4"),
    ]),
}

# Sub-sections run whole by the acceptance suite, with the text that runs them.
TV_ROAD = ("tests/acceptance/checks.sh",
           'for line in "Tuners and cameras on Linux" "Setting up and scanning" "Watching and pausing"; do')
RUN_WHOLE = {
    "Tuners and cameras on Linux": TV_ROAD,
    "Setting up and scanning": TV_ROAD,
    "Watching and pausing": TV_ROAD,
    "Webcams": ("tests/acceptance/checks.sh", 'said="$(readme_block Webcams 2>&1)"'),
    # Its two blocks one by one: the second while a player plays.
    "Pausing and seeking": ("tests/acceptance/checks.sh", 'python3 "$here/readme_blocks.py" "$src/docs/tv.md" "Pausing and seeking" "$build" "$n"'),
    "Recording": ("tests/acceptance/checks.sh", 'python3 "$here/readme_blocks.py" "$src/docs/tv.md" "Recording" "$build"'),
}

# How the acceptance suite runs what first_steps.py writes out.
FIRST_STEPS_RUNNER = ("tests/acceptance/acceptance.sh", [
    'python3 "$here/first_steps.py" "$src/README.md" "$build" "$out/steps.sh"',
    'bash "$out/steps.sh" "$out"',
    'bash -c "$stop_line"',
])


def blocks(text):
    """(sub-section, tag, body) of every fenced block; the sub-section is the
    title of the "### " or "#### " heading it stands under, or "" outside one."""
    found = []
    for match in re.finditer(r"^```([\w-]*)\n(.*?)^```", text, re.S | re.M):
        headings = re.findall(r"^(##+) (.*)$", text[:match.start()], re.M)
        section = headings[-1][1].strip() if headings and headings[-1][0] in ("###", "####") else ""
        found.append((section, match.group(1), match.group(2)))
    return found


def command_lines(body):
    for line in body.splitlines():
        stripped = line.strip()
        if stripped and not stripped.startswith("#"):
            # A trailing comment after blanks is the README's note, not the command's.
            yield re.sub(r"\s+#\s.*$", "", line).strip()


def as_readme_writes_it(runner_text):
    """The runner's command with its program's folder written the README's way."""
    text = re.sub(r'"\$\{?\w+\}?/((?:scripts/)?[\w.-]+)"', lambda m: m.group(1) if m.group(1).startswith("scripts/") else "build/bin/" + m.group(1), runner_text)
    return re.sub(r"^exec ", "", text)


def pages():
    """The README, then the pages under docs/, each file's text."""
    return [(ROOT / "README.md").read_text()] + [p.read_text() for p in sorted((ROOT / "docs").glob("*.md"))]


def main():
    found = [b for text in pages() for b in blocks(text)]
    failures = []
    commands = []
    whole = set()
    for section, tag, body in found:
        if tag in ("text", "xml", "lua"):
            continue
        if tag not in ("", "sh", "bash"):
            failures.append("a code block tagged %r: tag it sh (commands) or text (not run)" % tag)
            continue
        lines = list(command_lines(body))
        if section in RUN_WHOLE:
            whole.update(lines)
        commands.extend(lines)
    for section, (path, text) in RUN_WHOLE.items():
        held = (ROOT / path).read_text() if (ROOT / path).is_file() else ""
        if text not in held:
            failures.append("%s no longer runs the README's %r this way: %s" % (path, section, text))
        if not any(s == section for s, _, _ in found):
            failures.append("RUN_WHOLE names a sub-section that the README and its pages no longer have: %s" % section)

    steps = first_steps.commands(str(ROOT / "README.md"))
    runner, texts = FIRST_STEPS_RUNNER
    runner_text = (ROOT / runner).read_text()
    for text in texts:
        if text not in runner_text:
            failures.append("%s no longer runs the First steps this way: %s" % (runner, text))
    # The first step is the start, which the suite runs in its parts (COVERED).
    by_acceptance = set(steps[1:])

    for command in commands:
        if command in by_acceptance:
            print("ok %-60.60s the acceptance suite (First steps)" % command)
        elif command in whole:
            print("ok %-60.60s the acceptance suite (its README sub-section)" % command)
        elif command in COVERED:
            print("ok %-60.60s %s" % (command, ", ".join(sorted({p for p, _ in COVERED[command][1]}))))
        else:
            failures.append("no test runs this README command: %s" % command)

    for command, (kind, places) in COVERED.items():
        if command not in commands:
            failures.append("COVERED names a command that the README and its pages no longer have: %s" % command)
        for path, text in places:
            held = (ROOT / path).read_text() if (ROOT / path).is_file() else ""
            if text not in held:
                failures.append("%s no longer holds %r (for %s)" % (path, text, command))
            if kind == "same" and as_readme_writes_it(text) != command:
                failures.append("%s runs %r, which is not the README's %r" % (path, text, command))

    for f in failures:
        print("FAIL " + f)
    print("%d README commands, %d from the First steps" % (len(commands), len([c for c in commands if c in by_acceptance])))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
