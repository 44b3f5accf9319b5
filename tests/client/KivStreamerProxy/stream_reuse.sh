#!/usr/bin/env bash
# Two fetches of one stream URL within the reuse window start the stream
# once on the stand-in streaming service; a third past the window after the
# second starts it again. The window is 6 s instead of the product's 45 (the
# bus tests check the 45 s with shifted start times), so that the run takes
# seconds, not a minute and a half.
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

window=6
"$front" "$directory" 300 "$window" > "$root/front.out" 2> "$root/front.err" &
pid=$!
for i in $(seq 1 300); do [ -s "$root/front.out" ] && break; sleep 0.1; done
read -r port key profile < "$root/front.out" || { echo "the front did not start"; cat "$root/front.err"; exit 1; }
base="http://127.0.0.1:$port"
url="$base/$key/$profile/E0/live.ts"
fetch() { curl -s -f --max-time 60 "$1"; }
starts() { fetch "$base/starts"; }

fetch "$url" > /dev/null
[ "$(starts)" = 1 ] || { echo "the first fetch did not start the stream"; exit 1; }
# Start times are whole seconds: 2 s apart reads as at most 3.
sleep 2
fetch "$url" > /dev/null
[ "$(starts)" = 1 ] || { echo "a fetch 2 s later started another stream: $(starts)"; exit 1; }
sleep $((window + 3))
fetch "$url" > /dev/null
[ "$(starts)" = 2 ] || { echo "a fetch $((window + 3)) s later did not start a new stream: $(starts)"; exit 1; }
fetch "$base/stop" > /dev/null || true
wait "$pid"
pid=""
echo "stream reuse: 2 s apart one start, $((window + 3)) s apart two"
