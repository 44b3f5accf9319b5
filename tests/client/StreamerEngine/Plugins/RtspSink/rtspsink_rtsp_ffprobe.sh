#!/usr/bin/env bash
# The plug-in's feed served by the RTSP server: ffprobe, a real RTSP player,
# finds the streams the plug-in announced. Runs in a network namespace of its
# own (the server listens on 954 and takes feeds on 30001).
# Usage: rtspsink_rtsp_ffprobe.sh SERVER_TOOL FEED_CLI RtspSink.so
set -u
. "$(dirname "$0")/../../../../support/ci_skip.sh"
server=$1
cli=$2
module=$3
for tool in ffprobe timeout; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool not found"
done
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export KIV_ROOT="$work" HOME="$work"
"$server" 954 30001 > server.log 2>&1 &
for _ in $(seq 50); do grep -q listening server.log && break; sleep 0.1; done
grep -q "listening on 954" server.log || { echo "server did not start"; cat server.log; exit 1; }
"$cli" "$module" 30001 12 > cli.log 2>&1 &
sleep 1
timeout 20 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name -of csv=p=0 \
  rtsp://127.0.0.1:954/17.3gp > probe.txt 2> probe.err
sort probe.txt > got.txt
printf 'aac\nmpeg4\n' > expected.txt
if ! cmp -s got.txt expected.txt; then
  echo "ffprobe found:"; cat probe.txt; cat probe.err; cat server.log cli.log; exit 1
fi
echo "ffprobe found the announced codecs: $(tr '\n' ' ' < probe.txt)"
