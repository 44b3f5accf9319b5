#!/bin/bash
# A web page served on 127.0.0.1 through the whole engine into MPEG-TS: ffprobe
# must find the page's 854x480 picture, as wide as asked, and its
# 44100 Hz stereo sound track.
# usage: web_engine_vs_ffprobe.sh CLI SERVE_SCRIPT FIXTURES
set -u
CLI="$1" SERVE="$2" FIXTURES="$3"
. "$(dirname "$0")/../../../../support/ci_skip.sh"
for tool in ffprobe python3; do
  command -v "$tool" >/dev/null || kiv_cannot_run "$tool is missing"
done
work=$(mktemp -d)
chmod 700 "$work"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
sh "$SERVE" "$FIXTURES" > "$work/server.txt" &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.txt" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the fixture server did not start"; exit 1; }
KIV_ROOT="$work" "$CLI" "$work/root" "web://http://127.0.0.1:$port/square.html" "$work/out.ts" 6 ||
  { echo "web_engine_cli failed"; exit 1; }
got=$(ffprobe -v error -show_entries stream=codec_type,width,height,sample_rate,channels -of json "$work/out.ts") || {
  echo "ffprobe cannot read the output"; exit 1; }
python3 - "$got" <<'PY'
import json, sys
streams = {s["codec_type"]: s for s in json.loads(sys.argv[1])["streams"]}
video, audio = streams.get("video", {}), streams.get("audio", {})
# The page's own size, as the profile asks it: not narrowed to 852.
ok = video.get("width") == 854 and video.get("height") == 480 and \
     (audio.get("sample_rate"), audio.get("channels")) == ("44100", 2)
print("video", video, "audio", audio)
sys.exit(0 if ok else 1)
PY
