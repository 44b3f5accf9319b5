#!/usr/bin/env bash
# The streaming service's bus services from the command line: the module
# host with KivStreamer.so, each request sent with vekrequest.
# "Scrape Url" trims its URL and opens no connection; "GetTVInfo" follows the
# tuner values of the registry store; "CamSnapshotToJpegFile" answers
# 0x80070006; a StartStreamFromId runs exactly one engine, which StopStream ends.
# Arguments: the bin folder, the test engine's folder, vekrequest, ci_skip.sh.
set -euo pipefail
bin="$1" engines="$2" request="$3"
. "$4"
[ -n "${KIV_IN_NETNS:-}" ] || kiv_cannot_run "runs in its own network namespace"
command -v pgrep >/dev/null || kiv_cannot_run "no pgrep program"
command -v ss >/dev/null || kiv_cannot_run "no ss program"

root="$(mktemp -d /tmp/kiv-services-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen KIV_TEST_ENGINE_PORT=0
# The engine runs from a folder of this run only, so that pgrep sees no other test's engines.
mkdir -m 0755 "$root/engine"
cp "$engines/KivStreamerClient" "$root/engine/"
engine="$root/engine/KivStreamerClient"
"$bin/kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4
"$bin/kivreg" set 'Software\Dorvane\Kiv\KivStreamer' KivStreamerClientPath --string "$engine"
program="$root/program"
mkdir -m 0755 "$program"
cp "$bin/Kiv" "$bin/KivStreamer.so" "$bin/libVek.so" "$program/"
[ -e "$bin/LibKivStreamer.so" ] && cp "$bin/LibKivStreamer.so" "$program/"

"$bin/vekdirectory" > "$root/directory.out" 2>&1 &
pids+=($!)
sleep 0.5
log="$root/ProgramData/Dorvane/Logs/KivStreamer.log"
"$program/Kiv" > "$root/host.out" 2>&1 &
pids+=($!)
# Without an RTSP server the start-up goes on after its 10 s wait.
for i in $(seq 1 300); do grep -q "ready to receive Vek Requests" "$log" 2>/dev/null && break; sleep 0.1; done
grep -q "ready to receive Vek Requests" "$log" || { echo "the service did not start"; cat "$log" "$root/host.out" 2>/dev/null; exit 1; }

fail() { echo "$1"; echo "$2"; exit 1; }
# The dumped out-parameter of one request, its code checked.
ask() {
  local code="$1"; shift
  local out
  out="$(timeout 30 "$request" "$@")" || fail "request $* failed" "$out"
  grep -qx "code $code" <<<"$out" || fail "request $* did not answer $code" "$out"
  printf '%s\n' "$out"
}
values() { sed -n 's/.*<var vt="VT_[A-Z0-9]*">\(.*\)<\/var>.*/\1/p'; }

syn_sent() { ss -tnH state syn-sent | grep -c . || true; }
out="$(ask 0x0 --single KivStreamer "Scrape Url" "s:  mms://host/x  ")"
[ "$(values <<<"$out" | tr '\n' '|')" = "TRUE|mms://host/x|w|unknown|" ] || fail "Scrape Url answered:" "$out"
[ "$(syn_sent)" = 0 ] || fail "Scrape Url opened a connection:" "$(ss -tn state syn-sent)"

out="$(ask 0x0 KivStreamer GetTVInfo)"
[ "$(values <<<"$out" | tr '\n' '|')" = "0|" ] || fail "GetTVInfo without tuners answered:" "$out"
"$bin/kivreg" set 'Software\Dorvane\Kiv\Devices' DigitalTuners --dword 2
out="$(ask 0x0 KivStreamer GetTVInfo)"
[ "$(values <<<"$out" | tr '\n' '|')" = "1|0|0|video/x-tv-atsc|" ] || fail "GetTVInfo with digital tuners answered:" "$out"

ask 0x80070006 KivStreamer CamSnapshotToJpegFile > /dev/null

ask 0x0 KivStreamer StartStreamFromId s:ann i:7 s:k "s:kiverror://hello" e e [ ] s: b:0 e > /dev/null
count="$(pgrep -f "^$engine\$" | grep -c . || true)"
[ "$count" = 1 ] || { echo "$count engines run"; pgrep -af KivStreamerClient; exit 1; }
ask 0x0 KivStreamer StopStream i:7 > /dev/null
for i in $(seq 1 200); do [ -z "$(pgrep -f "^$engine\$" || true)" ] && break; sleep 0.05; done
[ -z "$(pgrep -f "^$engine\$" || true)" ] || { echo "the engine did not stop"; exit 1; }
echo "streamer services ok"
