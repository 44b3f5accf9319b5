#!/bin/bash
# engine_cli on a playlist of two raw clips of other sizes (320x240, then
# 352x288) with a 320x240 profile: the output holds 250 pictures of 320x240,
# the first 125 exactly those of the first clip, and the stream ends once,
# after the last picture.
set -u
source "$(dirname "$0")/../../../support/ci_skip.sh"
cli="$1"
command -v ffmpeg >/dev/null || kiv_cannot_run "ffmpeg is not installed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -t 5 -f rawvideo -pix_fmt yuyv422 "$work/a.yuv" || exit 1
ffmpeg -v error -f lavfi -i testsrc2=size=352x288:rate=25 -t 5 -f rawvideo -pix_fmt yuyv422 "$work/b.yuv" || exit 1
"$cli" "$work" "$work/out.raw" "rawvideo://$work/a.yuv?w=320&h=240&fps=25" \
  "rawvideo://$work/b.yuv?w=352&h=288&fps=25" || { echo "engine_cli failed"; exit 1; }
size=$(stat -c %s "$work/out.raw")
want=$((250 * 320 * 240 * 2))
[ "$size" -eq "$want" ] || { echo "out.raw holds $size bytes, want $want (250 pictures of 320x240)"; exit 1; }
types=$(cat "$work/out.raw.types")
trail=${types//V/}
[ "$trail" = "E" ] || { echo "packet types after the pictures: '$trail' (want one E)"; exit 1; }
[ "${types: -1}" = "E" ] || { echo "the end is not the last packet"; exit 1; }
md5() { ffmpeg -v error -f rawvideo -pix_fmt yuyv422 -s 320x240 -r 25 -i "$1" -frames:v 125 -f framemd5 - | grep -v '^#'; }
if [ "$(md5 "$work/out.raw")" != "$(md5 "$work/a.yuv")" ]; then
  echo "the first 125 pictures differ from the first clip"
  exit 1
fi
echo "ok: 250 pictures of 320x240, the first clip unchanged, one end"
