#!/bin/bash
# A 20 s 1280x720 clip with a camera's grain through the whole engine and
# the real codec plug-ins into H.264/AAC MPEG-TS, for a table of profiles:
# the video's bytes over the clip (ffprobe's packets) must come near the
# video rate the engine prepared for the encoder, and audio plus video near
# the profile's total rate. The total is the budget that the player's link
# and the announced length were sized for: far under it wastes the link,
# over it stalls the player. A constant-rate profile keeps to its rate more
# tightly.
# usage: engine_rate_vs_ffprobe.sh CLI
set -u
CLI="$1"
. "$(dirname "$0")/../../../../support/ci_skip.sh"
for tool in ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || kiv_cannot_run "$tool is missing"
done
work=$(mktemp -d)
chmod 700 "$work"
trap 'rm -rf "$work"' EXIT
seconds=20
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=30,noise=alls=12:allf=t+u" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" -c:v libx264 -preset veryfast -b:v 6M \
  -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 "$work/in.mp4" || exit 1

bytes_of() { # stream selector, file: the payload bytes of that stream's packets
  ffprobe -v error -select_streams "$1" -show_entries packet=size -of csv=p=0 "$2" | awk '{ n += $1 } END { print n + 0 }'
}

failed=0
# size, total rate (bit/s), lowest and highest measured / asked, extra keys
while read -r size total low high extra; do
  rm -rf "$work/root" "$work"/out.ts*
  # shellcheck disable=SC2086
  "$CLI" "$work/root" "$work/in.mp4" "$work/out.ts" x="${size%x*}" y="${size#*x}" resolution=exact \
    videoCodec=h264 audioCodec=aac videoContainer=mpegts videoExtension=ts bitrate="$total" \
    aheadBufferTime=1000000 $extra >"$work/cli.log" 2>&1 || {
    echo "$size $total $extra: engine_chain_cli failed"; tail -n 5 "$work/cli.log"; failed=1; continue; }
  video=$(bytes_of v:0 "$work/out.ts") audio=$(bytes_of a:0 "$work/out.ts")
  duration=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$work/out.ts" | head -n 1)
  python3 - "$work/out.ts.json" "$size $total $extra" "$total" "$low" "$high" "$video" "$audio" "$duration" "$seconds" <<'PY' || failed=1
import json, sys
d = json.load(open(sys.argv[1]))
name, total, low, high = sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
video, audio, duration, seconds = int(sys.argv[6]), int(sys.argv[7]), float(sys.argv[8] or 0), float(sys.argv[9])
asked = d["video"]["bitrate"]
got = video * 8 / seconds
whole = (video + audio) * 8 / seconds
print("%s: video %.0f of %d bit/s (%.3f), audio and video %.0f of %d bit/s (%.3f)"
      % (name, got, asked, got / asked if asked else 0, whole, total, whole / total))
bad = []
if abs(duration - seconds) > 0.5:
    bad.append("the video lasts %.2f s, not %.0f" % (duration, seconds))
if not asked or not low <= got / asked <= high:
    bad.append("video rate outside %.2f-%.2f of the asked" % (low, high))
if not low <= whole / total <= high:
    bad.append("total rate outside %.2f-%.2f of the profile's" % (low, high))
for b in bad:
    print("FAIL " + name + ": " + b)
sys.exit(1 if bad else 0)
PY
done <<'ROWS'
320x240 400000 0.9 1.1
640x360 1200000 0.9 1.1
640x360 1200000 0.9 1.05 useConstantBitrate=1
ROWS
[ "$failed" -eq 0 ] && echo "rates: all profiles near their asked rates"
exit "$failed"
