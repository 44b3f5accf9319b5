#!/bin/bash
# A 20 s lavfi 1280x720 mp4 with sine audio through the whole engine and the
# real codec plug-ins, into 320x240 mpeg4 + mp2 MPEG-TS: ffprobe must find
# the streams of the output description the engine prepared.
set -u
CLI="$1"
. "$(dirname "$0")/../../../../support/ci_skip.sh"
for tool in ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || kiv_cannot_run "$tool is missing"
done
work=$(mktemp -d)
chmod 700 "$work"
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -t 20 -c:v libx264 -preset ultrafast -c:a aac -ac 2 -shortest "$work/in.mp4" || exit 1
"$CLI" "$work/root" "$work/in.mp4" "$work/out.ts" || { echo "engine_chain_cli failed"; exit 1; }
got=$(ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,sample_rate -of json "$work/out.ts") || {
  echo "ffprobe cannot read the output"; exit 1; }
[ -s "$work/out.ts.json" ] || { echo "no output description written"; exit 1; }
python3 - "$got" "$(cat "$work/out.ts.json")" <<'PY'
import json, sys
streams = json.loads(sys.argv[1])["streams"]
d = json.loads(sys.argv[2])
fps = d["video"]["fps"]
got = sorted([{k: v for k, v in s.items() if k in ("codec_name", "width", "height", "r_frame_rate", "sample_rate")}
              for s in streams], key=lambda s: s["codec_name"])
# A rate of 0 in the description means "as the stream gets it": any rate.
rate = d["audio"]["sample_rate"]
for s in got:
    if s["codec_name"] == d["audio"]["codec"] and rate == 0 and int(s.get("sample_rate", 0)) > 0:
        rate = int(s["sample_rate"])
want = sorted([{"codec_name": d["audio"]["codec"], "r_frame_rate": "0/0", "sample_rate": str(rate)},
               {"codec_name": d["video"]["codec"], "width": d["video"]["width"], "height": d["video"]["height"],
                "r_frame_rate": "%d/1" % round(fps)}], key=lambda s: s["codec_name"])
if d["video"]["codec"] != "mpeg4" or d["audio"]["codec"] != "mp2" or d["video"]["width"] > 320 or d["video"]["height"] > 240:
    print("the prepared description is not the profile's:", d)
    sys.exit(1)
if got != want:
    print("got ", got)
    print("want", want)
    sys.exit(1)
print("ok:", got)
PY
