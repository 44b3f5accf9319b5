#!/usr/bin/env bash
# A module that faults on its thread: one dump in the log folder, the reporter
# (a stand-in that records its arguments) started with the dump and "Kiv",
# and exit status 139 (128 + SIGSEGV). Argument: the folder of the fixtures and the host copy.
set -euo pipefail
fixtures="$1"
root="$(mktemp -d /tmp/kiv-crash-XXXXXX)"
trap 'rm -rf "$root"' EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen
bin="$root/program"
mkdir -m 0755 "$bin"
cp "$fixtures/Kiv" "$fixtures/KivCrashReporter" "$fixtures/KivCrash.so" "$bin/"

status=0
timeout 60 "$bin/Kiv" || status=$?
[ "$status" -eq 139 ] || { echo "Kiv exited with $status, not 139"; exit 1; }

logs="$root/ProgramData/Dorvane/Logs"
mapfile -t dumps < <(find "$logs" -name '*.dmp')
[ "${#dumps[@]}" -eq 1 ] || { echo "expected one dump, found ${#dumps[@]}"; ls -l "$logs"; exit 1; }
for _ in $(seq 50); do [ -s "$bin/reporter.args" ] && grep -qx 'Kiv' "$bin/reporter.args" && break; sleep 0.1; done
[ "$(grep -c '^start$' "$bin/reporter.args")" -eq 1 ] || { echo "reporter not started once"; exit 1; }
grep -qxF "${dumps[0]}" "$bin/reporter.args"
grep -qx 'Kiv' "$bin/reporter.args"
grep -qF "crash of Kiv. minidump generated as ${dumps[0]}" "$logs/Kiv.log"
echo "crash path ok: ${dumps[0]}"
