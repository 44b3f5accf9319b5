#!/usr/bin/env bash
# Two fetches of one stream URL 30 s apart start the stream once on the
# stand-in streaming service; a third 50 s after the second starts it again.
# Arguments: the front program, VekDirectory.so, ci_skip.sh.
set -euo pipefail
front="$1" directory="$2"
. "$3"
[ -n "${KIV_IN_NETNS:-}" ] || kiv_cannot_run "runs in its own network namespace"
command -v curl >/dev/null || kiv_cannot_run "no curl program"

root="$(mktemp -d /tmp/kiv-stream-reuse-XXXXXX)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root"

"$front" "$directory" 300 > "$root/front.out" 2> "$root/front.err" &
pid=$!
for i in $(seq 1 300); do [ -s "$root/front.out" ] && break; sleep 0.1; done
read -r port key profile < "$root/front.out" || { echo "the front did not start"; cat "$root/front.err"; exit 1; }
base="http://127.0.0.1:$port"
url="$base/$key/$profile/E0/live.ts"
fetch() { curl -s -f --max-time 60 "$1"; }
starts() { fetch "$base/starts"; }

fetch "$url" > /dev/null
[ "$(starts)" = 1 ] || { echo "the first fetch did not start the stream"; exit 1; }
sleep 30
fetch "$url" > /dev/null
[ "$(starts)" = 1 ] || { echo "a fetch 30 s later started another stream: $(starts)"; exit 1; }
sleep 50
fetch "$url" > /dev/null
[ "$(starts)" = 2 ] || { echo "a fetch 50 s later did not start a new stream: $(starts)"; exit 1; }
fetch "$base/stop" > /dev/null || true
wait "$pid"
pid=""
echo "stream reuse: 30 s apart one start, 50 s apart two"
