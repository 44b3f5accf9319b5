#!/usr/bin/env bash
# A program with the crash handler killed by SIGSEGV from outside: exit status
# 139, one owner-only dump in the log folder, the FATAL line in the program's
# log, and the reporter of <InstallDir>/bin (a stub recording its arguments)
# started with the dump and the program's name.
# Arguments: the test program, kivreg.
set -euo pipefail
target="$1"
kivreg="$2"
root="$(mktemp -d /tmp/kiv-crash-signal-XXXXXX)"
trap 'rm -rf "$root"' EXIT
export KIV_ROOT="$root" HOME="$root"
mkdir -p "$root/install/bin"
cat > "$root/install/bin/KivCrashReporter" <<STUB
#!/bin/sh
{ echo "\$#"; for a in "\$@"; do echo "\$a"; done; } > "$root/reporter.args"
STUB
chmod 0755 "$root/install/bin/KivCrashReporter"
"$kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$root/install/"

coproc target_proc { exec "$target"; }
pid=$target_proc_PID
read -r -t 10 line <&"${target_proc[0]}" || { echo "the program did not start"; exit 1; }
[ "$line" = ready ] || { echo "unexpected: $line"; exit 1; }
kill -SEGV "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 139 ] || { echo "exit status $status, not 139"; exit 1; }

logs="$root/ProgramData/Dorvane/Logs"
mapfile -t dumps < <(find "$logs" -maxdepth 1 -name '*.dmp')
[ "${#dumps[@]}" -eq 1 ] || { echo "expected one dump, found ${#dumps[@]}"; ls -l "$logs"; exit 1; }
mode="$(stat -c %a "${dumps[0]}")"
[ "$mode" = 600 ] || { echo "dump mode $mode, not 600"; exit 1; }
grep -qF "[FATAL] - crash_target - crash of CrashTarget. minidump generated as ${dumps[0]} (" "$logs/crash_target.log" ||
    { echo "no FATAL line"; cat "$logs/crash_target.log" || true; exit 1; }

for _ in $(seq 50); do [ -s "$root/reporter.args" ] && break; sleep 0.1; done
expected="$(printf '2\n%s\nCrashTarget' "${dumps[0]}")"
[ "$(cat "$root/reporter.args")" = "$expected" ] ||
    { echo "reporter arguments:"; cat "$root/reporter.args" || true; exit 1; }
echo "crash by signal ok: ${dumps[0]}"
