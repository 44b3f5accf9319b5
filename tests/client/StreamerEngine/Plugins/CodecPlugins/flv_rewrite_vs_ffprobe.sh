#!/bin/bash
# An H.264/AAC FLV file made by ffmpeg with its header block rebuilt by the
# FLV header rewriter: ffprobe must read both streams through to the end, as
# in the original, and take the duration from the new metadata.
set -u
cli="$1"
. "$(dirname "$0")/../../../../support/ci_skip.sh"
command -v ffmpeg >/dev/null || kiv_cannot_run "ffmpeg is missing"
command -v ffprobe >/dev/null || kiv_cannot_run "ffprobe is missing"
command -v flvmeta >/dev/null || kiv_cannot_run "flvmeta is missing"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_ROOT="$work/root"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 \
  -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/in.flv" || { echo "FAIL ffmpeg"; exit 1; }
"$cli" "$work/in.flv" "$work/out.flv" 7250 || { echo "FAIL flv_rewrite_cli"; exit 1; }
failed=0
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/out.flv")
[ "$duration" = "7.250000" ] || { echo "FAIL ffprobe duration $duration, expected the metadata's 7.25"; failed=1; }
# The metadata array ends with its end marker: no reader loses its place.
if ffprobe -v warning -show_entries format=duration -of csv=p=0 "$work/out.flv" 2>&1 >/dev/null | grep -q AMF_END_OF_OBJECT; then
  echo "FAIL ffprobe misses the metadata array's end marker"; failed=1
fi
flvmeta --check "$work/out.flv" >"$work/check.txt" 2>&1 || { cat "$work/check.txt"; echo "FAIL flvmeta --check"; failed=1; }
for s in v a; do
  frames=$(ffprobe -v error -select_streams "$s:0" -count_frames -show_entries stream=codec_name,nb_read_frames \
    -of csv=p=0 "$work/out.flv")
  ref=$(ffprobe -v error -select_streams "$s:0" -count_frames -show_entries stream=codec_name,nb_read_frames \
    -of csv=p=0 "$work/in.flv")
  echo "stream $s: $frames (original $ref)"
  [ -n "$frames" ] && [ "$frames" = "$ref" ] || { echo "FAIL stream $s differs"; failed=1; }
done
exit $failed
