#!/bin/bash
# An ffmpeg RTP stream fed to a feed receiver: the RTP description that the
# receiver gives, with its port filled in, is read by ffprobe while the
# receiver's queued packets arrive there, and shows the codec that ffprobe
# finds with ffmpeg's own description. Runs in a network namespace of its own.
# Usage: feed_sdp_ffprobe.sh FEED_RELAY
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
relay=$1
for tool in ffmpeg ffprobe timeout; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool not found"
done
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
"$relay" 5004 x.sdp test.sdp 6000 6002 > relay.log 2>&1 &
relay_pid=$!
sleep 0.3
ffmpeg -nostdin -v error -re -f lavfi -i testsrc=size=176x144:rate=15 -t 10 -c:v mpeg4 -g 15 \
  -f rtp rtp://127.0.0.1:5004 -sdp_file x.sdp > ffmpeg.log 2>&1 &
for _ in $(seq 100); do [ -s test.sdp ] && break; sleep 0.1; done
if [ ! -s test.sdp ]; then
  echo "no description from the receiver"; cat relay.log ffmpeg.log; exit 1
fi
sed 's/^m=video [0-9]*/m=video 6002/' x.sdp > copy.sdp
probe() {
  timeout 20 ffprobe -v error -protocol_whitelist file,udp,rtp -analyzeduration 3000000 \
    -show_entries stream=codec_name -of csv=p=0 -i "$1"
}
probe copy.sdp > expected.txt 2> expected.err &
copy_pid=$!
probe test.sdp > got.txt 2> got.err
wait "$copy_pid"
wait "$relay_pid"
relay_rc=$?
expected=$(head -n1 expected.txt)
got=$(head -n1 got.txt)
echo "ffmpeg's description: ${expected:-none}; the receiver's: ${got:-none}; relay exit $relay_rc"
if [ -z "$got" ] || [ "$got" != "$expected" ]; then
  echo "--- test.sdp"; cat test.sdp; echo "--- x.sdp"; cat x.sdp; cat got.err expected.err relay.log
  exit 1
fi
grep -q '^a=control:rtsp://127.0.0.1:954/1.3gp/trackID=1' test.sdp || { echo "absolute control missing"; cat test.sdp; exit 1; }
exit 0
