#!/usr/bin/env bash
# Starts the host with fixture modules, stops it with SIGTERM and checks the
# order of its log lines. Argument: the folder of the fixtures and the host copy.
set -euo pipefail
fixtures="$1"
root="$(mktemp -d /tmp/kiv-host-XXXXXX)"
trap 'rm -rf "$root"' EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen
export KIV_FIXTURE_TRACE="$root/trace.txt"
bin="$root/program"
mkdir -m 0755 "$bin"
cp "$fixtures/Kiv" "$fixtures/KivLegacyOk.so" "$fixtures/KivSlowClose.so" "$fixtures/KivQtMain.so" "$bin/"
"$KIV_BIN_DIR/kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4

"$bin/Kiv" &
pid=$!
for _ in $(seq 100); do
  grep -q 'KivSlowClose init' "$KIV_FIXTURE_TRACE" 2>/dev/null && grep -q 'KivQtMain main' "$KIV_FIXTURE_TRACE" && break
  sleep 0.1
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "Kiv exited with $status"; exit 1; }

log="$root/ProgramData/Dorvane/Logs/Kiv.log"
last=0
for text in '- - - - - Starting Kiv.exe - - - - -' \
            '[LegacyKivDll] KivLegacyOk.so init returned 0' \
            'Stopping Kiv...' \
            'Not all application have been stopped yet' \
            'All DLLs have exited properly' \
            '=== Kiv.exe shut down ==='; do
  line="$(grep -n -F -- "$text" "$log" | head -n1 | cut -d: -f1)"
  if [ -z "$line" ] || [ "$line" -le "$last" ]; then
    echo "missing or out of order: $text"; cat "$log"; exit 1
  fi
  last="$line"
done

# Without the slow module nothing waits: no warning.
rm "$bin/KivSlowClose.so" "$log"
"$bin/Kiv" &
pid=$!
for _ in $(seq 100); do
  [ "$(grep -c 'KivLegacyOk init' "$KIV_FIXTURE_TRACE")" -ge 2 ] && break
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid"
grep -q 'All DLLs have exited properly' "$log"
if grep -n 'Not all application have been stopped yet' "$log"; then echo "unexpected warning"; exit 1; fi
echo "shutdown order ok"
