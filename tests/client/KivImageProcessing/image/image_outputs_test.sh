#!/bin/bash
# The image operations' outputs as ImageMagick's identify sees them: scaled
# sizes, GIF answers and EXIF kept through a rotation. Inputs are made by
# ffmpeg and exiftool.
# Usage: image_outputs_test.sh <image harness>
set -euo pipefail
harness=$1
source "$(dirname "$0")/../../../support/ci_skip.sh"
for tool in identify ffmpeg exiftool; do
    command -v "$tool" >/dev/null || kiv_cannot_run "$tool is not installed"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_ROOT=$work/root HOME=$work/home
mkdir -p "$KIV_ROOT" "$HOME"
fail=0
check() { # <what> <expected> <actual>
    if [ "$2" = "$3" ]; then echo "ok: $1 ($3)"; else echo "FAILED: $1: expected '$2', got '$3'"; fail=1; fi
}

ffmpeg -nostdin -v error -f lavfi -i testsrc=size=400x300 -frames:v 1 "$work/in.jpg"
"$harness" scale "$work/in.jpg" 100 100 0 "$work/fit.jpg"
"$harness" scale "$work/in.jpg" 100 100 1 "$work/fill.png"
check "400x300 fitted in 100x100" "100 75" "$(identify -format '%w %h' "$work/fit.jpg")"
check "400x300 filling 100x100" "100 100" "$(identify -format '%w %h' "$work/fill.png")"

# A photograph-like picture with thousands of colours.
ffmpeg -nostdin -v error -f lavfi -i mandelbrot=size=320x240 -frames:v 1 "$work/many.png"
"$harness" gif "$work/many.png" "$work/answer.gif"
check "GIF answer format" "GIF" "$(identify -format '%m' "$work/answer.gif")"
colours=$(identify -format '%k' "$work/answer.gif")
if [ "$colours" -le 256 ] && [ "$colours" -gt 16 ]; then echo "ok: GIF colours ($colours)"; else
    echo "FAILED: GIF colours: $colours"; fail=1; fi
check "GIF size" "320 240" "$(identify -format '%w %h' "$work/answer.gif")"

ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 "$work/photo.jpg"
exiftool -q -overwrite_original -DateTimeOriginal="2021:01:02 03:04:05" -Orientation#=6 "$work/photo.jpg"
"$harness" rotate "$work/photo.jpg" 90 "$work/photo.jpg"
# Seen upright as 48x64 (Orientation 6), a quarter turn more gives 64x48.
check "rotated size" "64 48" "$(identify -format '%w %h' "$work/photo.jpg")"
check "rotated DateTimeOriginal" "2021:01:02 03:04:05" "$(identify -format '%[exif:DateTimeOriginal]' "$work/photo.jpg")"
check "rotated Orientation" "1" "$(identify -format '%[exif:Orientation]' "$work/photo.jpg")"
exit $fail
