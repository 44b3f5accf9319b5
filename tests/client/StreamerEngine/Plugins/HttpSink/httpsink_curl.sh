#!/bin/bash
# The test engine serves an MPEG-TS clip through HttpSink; curl, ffprobe and
# ss check what a player and the system see of it.
set -u
. "$(dirname "$0")/../../../../support/ci_skip.sh"
serve=$1
for tool in curl ffmpeg ffprobe ss; do
  command -v $tool >/dev/null || kiv_cannot_run "$tool is missing"
done
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; [ -n "${pid:-}" ] && wait $pid; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work KIV_ROOT=$work/root
mkdir -p "$KIV_ROOT"; chmod 700 "$work"
ffmpeg -v error -f lavfi -i testsrc=d=30:s=320x240 -c:v mpeg2video -f mpegts "$work/clip.ts" || kiv_cannot_run "ffmpeg failed"
L=$(stat -c %s "$work/clip.ts")
mkfifo "$work/in"
"$serve" "$work/clip.ts" <"$work/in" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/in"
for i in $(seq 50); do grep -q '^PORT ' "$work/out" && break; sleep 0.1; done
PORT=$(sed -n 's/^PORT //p' "$work/out")
[ -n "$PORT" ] || { echo "no port: $(cat "$work/err")"; exit 1; }
fail=0
check() { if ! grep -qF -- "$2" <<<"$1"; then echo "FAIL: expected '$2' in:"; echo "$1"; fail=1; fi; }
head=$(curl -s -D - -o /dev/null -r 1000- --max-time 20 http://127.0.0.1:$PORT/x | tr -d '\r')
check "$head" "HTTP/1.1 206 Partial content"
check "$head" "Content-Range: bytes 1000-$((L - 1))/$L"
check "$head" "Content-Length: $((L - 1000))"
head=$(curl -sI --max-time 10 http://127.0.0.1:$PORT/x | tr -d '\r')
check "$head" "Kiv-Streaming: transcoding"
if grep -qi '^Content-Length' <<<"$head"; then echo "FAIL: HEAD has a Content-Length"; fail=1; fi
probe=$(timeout 30 ffprobe -v error -show_format http://127.0.0.1:$PORT/x 2>&1)
check "$probe" "format_name=mpegts"
listen=$(ss -ltnH "sport = :$PORT")
check "$listen" "127.0.0.1:$PORT"
if grep -qv "127.0.0.1:$PORT" <<<"$listen"; then echo "FAIL: bound beyond loopback: $listen"; fail=1; fi
exit $fail
