#!/bin/bash
# For each generated fixture, the decoder core's duration, picture size,
# frame rate, sample rate and channels (printed by decode_cli) must match
# ffprobe's; durations within one frame or 1 %. A "concat:" URL is refused.
set -u
cli="$1"
. "$(dirname "$0")/../../../../support/ci_skip.sh"
command -v ffmpeg >/dev/null || kiv_cannot_run "ffmpeg is missing"
command -v ffprobe >/dev/null || kiv_cannot_run "ffprobe is missing"
command -v python3 >/dev/null || kiv_cannot_run "python3 is missing"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
video="-f lavfi -i testsrc=size=320x240:rate=25:duration=2"
tone="-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2"
make() { ffmpeg -nostdin -v error -y "$@" || { echo "ffmpeg could not make ${*: -1}"; exit 1; }; }
make $video $tone -ac 2 -c:v libx264 -preset ultrafast -g 25 -c:a aac -shortest "$work/a.mp4"
make $video $tone -c:v mpeg4 -c:a libmp3lame -shortest "$work/b.mkv"
make $tone -c:a flac "$work/c.flac"
make $tone -ac 2 -c:a libmp3lame -b:a 128k "$work/d.mp3"
make $video $tone -c:v mpeg2video -c:a mp2 -shortest -f mpegts "$work/e.ts"
make $video $tone -f lavfi -i sine=frequency=880:sample_rate=48000:duration=2 \
  -map 0:v -map 1:a -map 2:a -c:v mjpeg -c:a pcm_s16le -shortest "$work/f.avi"

failed=0
for f in "$work"/a.mp4 "$work"/b.mkv "$work"/c.flac "$work"/d.mp3 "$work"/e.ts "$work"/f.avi; do
  core=$("$cli" "$f" 2>/dev/null) || { echo "FAIL $(basename "$f"): decode_cli did not open it"; failed=1; continue; }
  probe=$(ffprobe -v error -show_format -show_streams -of json "$f") || { echo "FAIL ffprobe $f"; failed=1; continue; }
  python3 - "$(basename "$f")" "$core" "$probe" <<'PY' || failed=1
import json, sys
name, core, probe = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3])
streams = probe["streams"]
def by_index(i):
    return next((s for s in streams if s["index"] == i), None)
errors = []
fps = None
v = by_index(core["video_index"]) if core["video_index"] >= 0 else None
if v:
    num, den = (int(x) for x in v["r_frame_rate"].split("/"))
    fps = num / den if den else 0
    if (core["width"], core["height"]) != (v["width"], v["height"]):
        errors.append("size %dx%d, ffprobe %dx%d" % (core["width"], core["height"], v["width"], v["height"]))
    if abs(core["fps"] - fps) > 0.01:
        errors.append("fps %.3f, ffprobe %.3f" % (core["fps"], fps))
elif any(s["codec_type"] == "video" for s in streams):
    errors.append("no video chosen")
a = by_index(core["audio_index"]) if core["audio_index"] >= 0 else None
if a:
    if core["sample_rate"] != int(a["sample_rate"]) or core["channels"] != a["channels"]:
        errors.append("audio %d Hz %d ch, ffprobe %s Hz %d ch" % (core["sample_rate"], core["channels"],
                                                                  a["sample_rate"], a["channels"]))
elif any(s["codec_type"] == "audio" for s in streams):
    errors.append("no audio chosen")
probed = float(probe["format"]["duration"]) * 1000
allowed = max(1000 / fps if fps else 0, probed * 0.01)
if abs(core["duration_ms"] - probed) > allowed:
    errors.append("duration %d ms, ffprobe %.1f ms" % (core["duration_ms"], probed))
print(("FAIL " if errors else "ok   ") + name + ": " + ("; ".join(errors) if errors else json.dumps(core)))
sys.exit(1 if errors else 0)
PY
done

out=$("$cli" "concat:$work/a.mp4|$work/a.mp4" 2>&1)
if [ $? -ne 2 ]; then echo "FAIL a concat: URL was opened: $out"; failed=1; else echo "ok   concat: refused"; fi
exit $failed
