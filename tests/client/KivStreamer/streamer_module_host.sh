#!/usr/bin/env bash
# The streaming service end to end on a fresh KIV_ROOT, without an RTSP server:
# 1. the module host with KivStreamer.so: from "Registering Vek Services" to
#    "RTSPServer may not be ready." in KivStreamer.log takes 10.0 to 10.75 s,
#    and a SIGTERM shuts the module down in order;
# 2. the streaming core starts one engine (the test engine): pgrep shows one
#    engine, the engine runs in its own folder while the driver's folder does
#    not move, and after the stop no engine is left.
# Arguments: the bin folder, the test engine's folder, the driver, ci_skip.sh.
set -euo pipefail
bin="$1" engines="$2" drive="$3"
. "$4"
[ -n "${KIV_IN_NETNS:-}" ] || kiv_cannot_run "runs in its own network namespace"
command -v pgrep >/dev/null || kiv_cannot_run "no pgrep program"
command -v ss >/dev/null || kiv_cannot_run "no ss program"

root="$(mktemp -d /tmp/kiv-streamer-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen
# The engine runs from a folder of this run only, so that pgrep sees no other test's engines.
mkdir -m 0755 "$root/engine"
cp "$engines/KivStreamerClient" "$root/engine/"
engines="$root/engine"
engine="$engines/KivStreamerClient"
"$bin/kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4
"$bin/kivreg" set 'Software\Dorvane\Kiv\KivStreamer' KivStreamerClientPath --string "$engine"
program="$root/program"
mkdir -m 0755 "$program"
cp "$bin/Kiv" "$bin/KivStreamer.so" "$bin/libVek.so" "$program/"
[ -e "$bin/LibKivStreamer.so" ] && cp "$bin/LibKivStreamer.so" "$program/"

"$bin/vekdirectory" > "$root/directory.out" 2>&1 &
pids+=($!)
# The host connects to the directory once at its start: the directory listens first.
for i in $(seq 1 400); do ss -ltnH 'sport = :29831' 2>/dev/null | grep -q . && break; sleep 0.05; done
ss -ltnH 'sport = :29831' | grep -q . || { echo "the directory does not listen"; cat "$root/directory.out"; exit 1; }

# 1. Start-up timing, read as the lines appear (the log stamps whole seconds).
log="$root/ProgramData/Dorvane/Logs/KivStreamer.log"
"$program/Kiv" > "$root/host.out" 2>&1 &
host=$!
pids+=($host)
now() { kiv_monotonic_ms; }
registered="" warned=""
deadline=$(( $(now) + 30000 ))
while [ -z "$warned" ] && [ "$(now)" -lt "$deadline" ]; do
  if [ -z "$registered" ] && grep -q "Registering Vek Services" "$log" 2>/dev/null; then registered=$(now); fi
  if [ -n "$registered" ] && grep -q "RTSPServer may not be ready." "$log" 2>/dev/null; then warned=$(now); fi
  sleep 0.02
done
[ -n "$registered" ] && [ -n "$warned" ] || { echo "start-up lines missing"; cat "$log" 2>/dev/null; cat "$root/host.out"; exit 1; }
took_ms=$(( warned - registered ))
echo "RTSP wait: $took_ms ms"
[ "$took_ms" -ge 10000 ] && [ "$took_ms" -le 10750 ] || { echo "the RTSP wait took $took_ms ms"; exit 1; }
for i in $(seq 1 100); do grep -q "ready to receive Vek Requests" "$log" && break; sleep 0.05; done
grep -q "ready to receive Vek Requests" "$log" || { echo "start-up did not end"; cat "$log"; exit 1; }
kill -TERM "$host"
for i in $(seq 1 200); do kill -0 "$host" 2>/dev/null || break; sleep 0.05; done
! kill -0 "$host" 2>/dev/null || { echo "the host did not end"; exit 1; }
for line in "Shutting down KivStreamer" "unregister Vek Services" "=== KivStreamer exited ==="; do
  grep -qF "$line" "$log" || { echo "no '$line' in the log"; cat "$log"; exit 1; }
done

# 2. One engine, in its own folder.
mkfifo "$root/control"
( cd "$root" && exec "$drive" < "$root/control" > "$root/drive.out" 2>&1 ) &
driver=$!
pids+=($driver)
exec 4> "$root/control"
for i in $(seq 1 200); do grep -q "^engine " "$root/drive.out" && break; sleep 0.05; done
grep -q "^engine " "$root/drive.out" || { echo "no engine started"; cat "$root/drive.out"; exit 1; }
engine_pid="$(sed -n 's/^engine //p' "$root/drive.out")"
count="$(pgrep -f "^$engine\$" | grep -c . || true)"
[ "$count" = 1 ] || { echo "$count engines run"; pgrep -af KivStreamerClient; exit 1; }
[ "$(pgrep -f "^$engine\$")" = "$engine_pid" ] || { echo "the engine is not $engine_pid"; exit 1; }
[ "$(readlink "/proc/$engine_pid/cwd")" = "$(cd "$engines" && pwd -P)" ] || { echo "engine folder: $(readlink "/proc/$engine_pid/cwd")"; exit 1; }
[ "$(readlink "/proc/$driver/cwd")" = "$(cd "$root" && pwd -P)" ] || { echo "driver folder moved: $(readlink "/proc/$driver/cwd")"; exit 1; }
echo stop >&4
exec 4>&-
for i in $(seq 1 200); do grep -q "^stopped" "$root/drive.out" && break; sleep 0.05; done
grep -q "^stopped 0" "$root/drive.out" || { echo "stop failed"; cat "$root/drive.out"; exit 1; }
wait "$driver" || true
count="$(pgrep -f "^$engine\$" | grep -c . || true)"
[ "$count" = 0 ] || { echo "$count engines left"; exit 1; }
echo "streamer module ok"
