#!/bin/bash
# An H.264/AAC MP4 through the whole engine with the real codec plug-ins into
# the RTSP feed output, served by the RTSP server: ffprobe finds one video
# and one audio stream of the profile's codecs over UDP, interleaved on TCP
# and through the HTTP tunnel, and ffmpeg decodes 10 s of it without an
# error. Runs in a network namespace of its own (the server listens on 954
# and takes feeds on 30001).
# Usage: engine_rtsp_players.sh ENGINE_CHAIN_CLI RTSP_SERVER_TOOL
set -u
cli=$1
server=$2
. "$(dirname "$0")/../../../../support/ci_skip.sh"
for tool in ffmpeg ffprobe timeout; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool is missing"
done
work=$(mktemp -d)
chmod 700 "$work"
trap 'exec 3>&- 2>/dev/null; kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export KIV_ROOT="$work/home" HOME="$work/home"
mkdir -p "$HOME"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -t 40 -c:v libx264 -preset ultrafast -g 25 -c:a aac -ac 2 -shortest in.mp4 || exit 1
"$server" 954 30001 > server.log 2>&1 &
for _ in $(seq 50); do grep -q listening server.log && break; sleep 0.1; done
grep -q "listening on 954" server.log || { echo "server did not start"; cat server.log; exit 1; }
# Each player gets a feed of its own from the medium's start, as each
# player's connection does through the stream proxy.
feed=0
start_feed() {
  feed=$((feed + 1))
  rm -f feed.in
  mkfifo feed.in
  "$cli" "$work/engine" in.mp4 "rtsp:30001:$feed" videoTransport=rtsp videoContainer=3gp videoExtension=3gp \
    videoCodec=mpeg4 audioCodec=aac x=320 y=240 bitrate=600000 < feed.in > "cli$feed.log" 2>&1 &
  feeder=$!
  exec 3> feed.in
  for _ in $(seq 300); do grep -q FEEDING "cli$feed.log" && break; sleep 0.1; done
  grep -q FEEDING "cli$feed.log" || { echo "the engine did not start"; cat "cli$feed.log"; exit 1; }
  url=rtsp://127.0.0.1:954/$feed.3gp
}
stop_feed() {
  exec 3>&-
  wait "$feeder"
}
fail=0
for transport in udp tcp http; do
  start_feed
  got=$(timeout 30 ffprobe -v error -rtsp_transport "$transport" -show_entries stream=codec_type,codec_name \
    -of csv=p=0 "$url" 2> "probe-$transport.err" | sort | tr '\n' ' ')
  stop_feed
  echo "ffprobe over $transport: $got"
  [ "$got" = "aac,audio mpeg4,video " ] || { echo "--- ffprobe over $transport"; cat "probe-$transport.err"; fail=1; }
done
start_feed
timeout 40 ffmpeg -nostdin -rtsp_transport tcp -i "$url" -t 10 -f null - > play.log 2>&1
rc=$?
stop_feed
decoded=$(tr '\r' '\n' < play.log | sed -n 's/.*time=00:00:\([0-9.]*\).*/\1/p' | tail -n 1)
echo "ffmpeg over tcp: exit $rc, ${decoded:-no} seconds decoded"
if [ "$rc" != 0 ] || ! awk -v t="${decoded:-0}" 'BEGIN { exit !(t >= 9.5) }' ||
   grep -qiE 'error|corrupt|concealing|Invalid data|non monoton|no keyframe' play.log; then
  echo "--- ffmpeg"; grep -v '^  ' play.log | tail -n 30; fail=1
fi
if [ "$fail" != 0 ]; then
  echo "--- server"; tail -n 20 server.log
  for log in "$HOME"/.local/share/kiv/ProgramData/Dorvane/Logs/*.log "$work"/*.log; do
    [ -f "$log" ] && grep -H -E 'ERROR|WARN|chain|->\[' "$log" | tail -n 10
  done
fi
exit "$fail"
