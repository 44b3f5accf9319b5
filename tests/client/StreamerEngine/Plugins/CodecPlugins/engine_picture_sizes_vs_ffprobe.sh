#!/bin/bash
# Clips of three sizes through the whole engine, the real codec plug-ins and
# the crop, into an exact 854x480 profile: ffprobe must find pictures of
# exactly the size asked and described, for a 4:3 4:2:0 clip padded out
# (the crop cannot reach 854 in 4:2:0), a 720p clip scaled and padded, and
# an 854-wide clip taken as it is.
# usage: engine_picture_sizes_vs_ffprobe.sh CLI RESIZE_FILTER_FOLDER
set -u
CLI="$1" RESIZE="$2"
. "$(dirname "$0")/../../../../support/ci_skip.sh"
for tool in ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || kiv_cannot_run "$tool is missing"
done
work=$(mktemp -d)
chmod 700 "$work"
trap 'rm -rf "$work"' EXIT
profile="x=854 y=480 resolution=exact audioCodec=mp2 videoContainer=mpegts videoExtension=ts bitrate=2000000"
failed=0
for c in "640x480 crop=borders videoCodec=mpeg4" "1280x720 videoCodec=h264" "854x480 videoCodec=h264"; do
  set -- $c
  size=$1
  shift
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest "$work/in.mp4" || exit 1
  rm -rf "$work/root" "$work"/out.ts*
  mkdir -p "$work/root/Plugins"
  cp -r "$RESIZE" "$work/root/Plugins/ResizeFilter"
  # shellcheck disable=SC2086
  "$CLI" "$work/root" "$work/in.mp4" "$work/out.ts" $profile "$@" || { echo "$c: engine_chain_cli failed"; exit 1; }
  # MPEG-TS lists the stream under its program too: the first line is enough.
  got=$(ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 "$work/out.ts") || {
    echo "$c: ffprobe cannot read the output"; exit 1; }
  got=$(echo "$got" | head -1)
  described=$(python3 -c 'import json, sys; v = json.load(open(sys.argv[1]))["video"]; print("%d,%d" % (v["width"], v["height"]))' \
    "$work/out.ts.json") || { echo "$c: no output description written"; exit 1; }
  echo "$c: encoded $got, described $described"
  [ "$got" = "854,480" ] && [ "$described" = "854,480" ] || failed=1
done
exit $failed
