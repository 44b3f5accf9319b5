#!/usr/bin/env bash
# The reporter program itself on an empty dump: it ends at once with status
# 0, shows no window, and its own log "CrashReporter.log" holds the DEBUG line.
# Arguments: KivCrashReporter, kivreg.
set -euo pipefail
reporter="$1"
kivreg="$2"
root="$(mktemp -d /tmp/kiv-reporter-XXXXXX)"
trap 'rm -rf "$root"' EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen
"$kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4
: > "$root/empty.dmp"
status=0
timeout 20 "$reporter" "$root/empty.dmp" Kiv || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; exit 1; }
log="$root/ProgramData/Dorvane/Logs/CrashReporter.log"
grep -q 'dump file is empty' "$log" || { echo "no DEBUG line"; cat "$log" || true; exit 1; }
[ -e "$root/empty.dmp" ] || { echo "the reporter removed a dump it did not send"; exit 1; }
echo "empty dump ok"
