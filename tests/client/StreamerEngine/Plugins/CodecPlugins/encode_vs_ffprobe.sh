#!/bin/bash
# 30 s of lavfi 640x480@25 raw video and 44.1 kHz stereo PCM through the
# encoder: MPEG-TS with mpeg4 + mp2 at 500 kbit/s, and FLV with libx264 +
# libmp3lame, checked with ffprobe and flvmeta.
set -u
CLI="$1"
. "$(dirname "$0")/../../../../support/ci_skip.sh"
for tool in ffmpeg ffprobe flvmeta python3; do
  command -v "$tool" >/dev/null || kiv_cannot_run "$tool is missing"
done
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
# The raw input (460 MB of pictures) is never stored: each run reads it
# from pipes that ffmpeg fills while the encoder takes it.
feed() {
  rm -f "$work/in.yuyv" "$work/in.s16"
  mkfifo "$work/in.yuyv" "$work/in.s16" || exit 1
  ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=25 -t 30 -pix_fmt yuyv422 -f rawvideo -y "$work/in.yuyv" &
  ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 30 -ac 2 -f s16le -y "$work/in.s16" &
}
fail=0
feed

"$CLI" mpegts mpeg4 mp2 436000 64000 640 480 25 "$work/in.yuyv" "$work/in.s16" 44100 2 30000 "$work/out.ts" || { echo "encode to mpegts failed"; exit 1; }
streams=$(ffprobe -v error -show_entries stream=codec_name,avg_frame_rate,start_time -of json "$work/out.ts")
rate=$(ffprobe -v error -show_entries format=bit_rate -of default=nw=1:nk=1 "$work/out.ts")
python3 - "$streams" "$rate" <<'PY' || fail=1
import json, sys
streams = {s["codec_name"]: s for s in json.loads(sys.argv[1])["streams"]}
rate = int(sys.argv[2])
ok = True
def check(cond, what):
    global ok
    if not cond:
        print("FAIL:", what); ok = False
check(set(streams) == {"mpeg4", "mp2"}, "codecs %s" % sorted(streams))
if "mpeg4" in streams:
    check(streams["mpeg4"]["avg_frame_rate"] == "25/1", "frame rate %s" % streams["mpeg4"]["avg_frame_rate"])
if len(streams) == 2:
    diff = abs(float(streams["mpeg4"]["start_time"]) - float(streams["mp2"]["start_time"]))
    check(diff <= 0.1, "start difference %.3f s" % diff)
check(abs(rate - 500000) <= 100000, "total bitrate %d" % rate)
print("mpegts: bitrate", rate, "ok" if ok else "")
sys.exit(0 if ok else 1)
PY

wait
feed
"$CLI" flv libx264 libmp3lame 436000 64000 640 480 25 "$work/in.yuyv" "$work/in.s16" 44100 2 30000 "$work/out.flv" || { echo "encode to flv failed"; exit 1; }
wait
flvmeta --check "$work/out.flv" >"$work/check.txt" 2>&1 || { echo "FAIL: flvmeta --check"; cat "$work/check.txt"; fail=1; }
format=$(ffprobe -v error -show_format -show_streams -of json "$work/out.flv") || { echo "FAIL: ffprobe -show_format"; fail=1; }
python3 - "$format" <<'PY' || fail=1
import json, sys
d = json.loads(sys.argv[1])
video = [s for s in d["streams"] if s["codec_type"] == "video"][0]
ok = video["codec_name"] == "h264" and video["width"] == 640 and video["height"] == 480 and video["r_frame_rate"] == "25/1"
duration = float(d["format"].get("duration", 0))
ok = ok and abs(duration - 30.0) <= 0.5
tags = d["format"].get("tags", {})
print("flv:", video["codec_name"], video["width"], video["height"], video["r_frame_rate"], "duration", duration)
sys.exit(0 if ok else 1)
PY
exit $fail
