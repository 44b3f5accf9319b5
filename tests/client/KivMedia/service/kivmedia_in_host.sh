#!/usr/bin/env bash
# The module host runs the media library module from its folder and stops it
# on SIGTERM: the host exits 0 within 5 s and the module's log ends with its
# destructor's line. The module exports KivMain and Close and nothing else.
# Arguments: the host, the module, kivreg.
set -euo pipefail
host="$1" module="$2" kivreg="$3"

exports="$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')"
[ "$exports" = "Close KivMain " ] || { echo "unexpected exports: $exports"; exit 1; }

root="$(mktemp -d /tmp/kivmedia-host-XXXXXX)"
trap 'rm -rf "$root"' EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen
bin="$root/program"
mkdir -m 0755 "$bin"
cp "$host" "$module" "$bin/"
"$kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4

log="$root/ProgramData/Dorvane/Logs/KivMedia.log"
hostlog="$root/ProgramData/Dorvane/Logs/Kiv.log"
for run in 1 2; do
  rm -f "$log"
  "$bin/Kiv" &
  pid=$!
  for _ in $(seq 100); do
    grep -q 'KivModuleBaseQT KivMedia Initialize()' "$log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q 'KivModuleBaseQT KivMedia Initialize()' "$log" || { echo "module did not start"; cat "$hostlog" || true; kill -KILL "$pid"; exit 1; }
  # The second run stops the host at once, while the module may still be starting.
  [ "$run" = 1 ] && sleep 0.3
  start=$(date +%s%N)
  kill -TERM "$pid"
  status=0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "host still running 5 s after SIGTERM"; kill -KILL "$pid"; exit 1; fi
  wait "$pid" || status=$?
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$status" -eq 0 ] || { echo "Kiv exited with $status"; cat "$hostlog"; exit 1; }
  [ "$elapsed" -le 5000 ] || { echo "host took $elapsed ms to stop"; exit 1; }

  last="$(tail -n 1 "$log")"
  case "$last" in
    *"~KivModuleBaseQT KivMedia") ;;
    *) echo "last module line: $last"; cat "$log"; exit 1 ;;
  esac
  # The shell's order: loop ended, then the object destroyed.
  close_line="$(grep -n 'KivModuleBaseQT KivMedia close' "$log" | cut -d: -f1)"
  end_line="$(grep -n '~KivModuleBaseQT KivMedia' "$log" | cut -d: -f1)"
  [ -n "$close_line" ] && [ "$close_line" -lt "$end_line" ] || { echo "close line missing or late"; cat "$log"; exit 1; }
  grep -q 'Startup version' "$log"
done
echo "module in host ok"
