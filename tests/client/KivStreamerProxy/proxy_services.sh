#!/usr/bin/env bash
# The stream proxy's services from the command line: the module host with
# KivStreamerProxy.so only, each request sent with vekrequest. An unknown
# session gets no URLs (1); a port above 65535 changes no stored port (3);
# 200 registrations, 16 at a time, are all answered although no media
# library runs (the bus's answer for a service nobody offers, 0x20007).
# Arguments: the bin folder, vekrequest, ci_skip.sh.
set -euo pipefail
bin="$1" request="$2"
. "$3"
[ -n "${KIV_IN_NETNS:-}" ] || kiv_cannot_run "runs in its own network namespace"
command -v xargs >/dev/null || kiv_cannot_run "no xargs program"

root="$(mktemp -d /tmp/kiv-proxy-services-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root"
key='Software\Dorvane\Kiv\VekClient'
"$bin/kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4
"$bin/kivreg" set "$key" udpport --dword 14000
program="$root/program"
mkdir -m 0755 "$program"
cp "$bin/Kiv" "$bin/KivStreamerProxy.so" "$bin/libVek.so" "$program/"

"$bin/vekdirectory" > "$root/directory.out" 2>&1 &
pids+=($!)
sleep 0.5
log="$root/ProgramData/Dorvane/Logs/KivStreamerProxy.log"
"$program/Kiv" > "$root/host.out" 2>&1 &
pids+=($!)
for i in $(seq 1 300); do grep -q "Register returned 0" "$log" 2>/dev/null && break; sleep 0.1; done
grep -q "Register returned 0" "$log" || { echo "the stream proxy did not join the bus"; cat "$log" "$root/host.out" 2>/dev/null; exit 1; }

fail() { echo "$1"; echo "$2"; exit 1; }
ask() {
  local code="$1"; shift
  local out
  out="$(timeout 60 "$request" "$@")" || fail "request $* failed" "$out"
  grep -qx "code $code" <<<"$out" || fail "request $* did not answer $code" "$out"
}

ask 0x1 KivStreamProxy GetStreamURL s:NOSUCHSESSION000 s:MediumIdList [ s:1 ]
ask 0x3 KivStreamProxy SetDirectStreamPorts i:0 i:70000 i:0
[ "$("$bin/kivreg" get "$key" udpport)" = 14000 ] || fail "udpport changed:" "$("$bin/kivreg" list "$key")"
[ "$("$bin/kivreg" get "$key" rtspport 2>&1 || true)" != 70000 ] || fail "rtspport written" ""

register() {
  # Each caller joins the bus under a name of its own.
  timeout 60 "$request" --name "proxy-load-$1" KivStreamProxy RegisterStream s:ann "s:session-$1" s: s:127.0.0.1 \
    [ [ s:videoTransport s:http ] [ s:videoExtension s:ts ] ] s: i:1800 i:0 i:0 i:0 e e [ "s:$1" ] \
    | grep -x 'code 0x[0-9a-f]*'
}
export -f register
export request
answers="$(seq 1 200 | xargs -P 16 -I{} bash -c 'register {}' | grep -c 'code 0x20007' || true)"
[ "$answers" = 200 ] || fail "$answers of 200 registrations answered 0x20007" "$(tail -20 "$log")"
kill -0 "${pids[1]}" || fail "the module host ended" "$(cat "$root/host.out")"
echo "stream proxy services ok"
