#!/usr/bin/env bash
# Loads a module built on the module shell into the real host, stops the host
# and checks the module's own log and that its Close left no thread behind.
# Arguments: the host program, the module, kivreg, the thread origin probe.
set -euo pipefail
host="$1" module="$2" kivreg="$3" probe="$4"
root="$(mktemp -d /tmp/kiv-shell-XXXXXX)"
trap 'rm -rf "$root"' EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen
export KIV_FIXTURE_TRACE="$root/trace.txt"
bin="$root/program"
mkdir -m 0755 "$bin"
cp "$host" "$module" "$bin/"
"$kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4

log="$root/ProgramData/Dorvane/Logs/KivShellTest.log"
KIV_FIXTURE_MODULE="$(basename "$module")" LD_PRELOAD="$probe" "$bin/Kiv" &
pid=$!
for _ in $(seq 100); do
  grep -q 'shell test worker running' "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q 'shell test worker running' "$log" || { echo "the module did not run"; cat "$log" 2>/dev/null || true; kill "$pid"; exit 1; }
kill -TERM "$pid"
# A module that leaves a thread in its code behind can hold the host's exit up.
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"; wait "$pid" || true
  echo "Kiv did not end within 20 s of SIGTERM"; cat "$log"; exit 1
fi
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "Kiv exited with $status"; exit 1; }

last=0
for text in 'KivModuleBase KivShellTest' \
            'KivModuleBase KivShellTest Initialize(...)' \
            'shell test worker running' \
            'KivModuleBase KivShellTest close' \
            'shell test worker stopped' \
            '~KivModuleBase KivShellTest'; do
  line="$(grep -n -F -- "$text" "$log" | head -n1 | cut -d: -f1)"
  if [ -z "$line" ] || [ "$line" -lt "$last" ]; then
    echo "missing or out of order: $text"; cat "$log"; exit 1
  fi
  last="$line"
done
grep -q -F '[LegacyKivDll] KivShellTest.so init returned 0' "$root/ProgramData/Dorvane/Logs/Kiv.log" \
  || { echo "the host did not start the module"; cat "$root/ProgramData/Dorvane/Logs/Kiv.log"; exit 1; }
grep -q -x 'tasks-left 0' "$KIV_FIXTURE_TRACE" || { echo "threads left after Close:"; cat "$KIV_FIXTURE_TRACE"; exit 1; }
echo "module shell in the host ok"
