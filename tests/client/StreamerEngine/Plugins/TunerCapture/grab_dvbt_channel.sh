#!/usr/bin/env bash
# Grabs 10 s of a simulated DVB-T channel's video packets and compares the
# grabbed file with its source: the same number of frames (25 fps, within one
# frame) and presentation times evenly 40 ms apart.
# usage: grab_dvbt_channel.sh CAPTURE_GRAB
set -euo pipefail
source "$(dirname "$0")/../../../../support/ci_skip.sh"
grab=$1
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || kiv_cannot_run "ffmpeg and ffprobe are needed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dvbt"
# One more second than we grab: the end of the file must not end the grab.
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=720x480:rate=25 -f lavfi -i sine=sample_rate=48000 -t 11 \
  -c:v mpeg2video -b:v 2M -c:a mp2 -metadata service_name="Kiv One" -mpegts_service_id 17 -f mpegts \
  "$work/dvbt/506000.ts"

"$grab" "$work/dvbt" 506000 10 "$work/grabbed.ts"

# One presentation time per frame (side data lines dropped).
frames() {
  ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=pts_time -of csv=p=0 "$1" |
    grep -oE '^[0-9]+\.[0-9]+' || true
}
frames "$work/grabbed.ts" > "$work/grabbed.txt"
frames "$work/dvbt/506000.ts" > "$work/source.txt"
got=$(wc -l < "$work/grabbed.txt")
# What the source holds in its first 10 s.
want=$(awk 'NR==1{first=$1} $1-first < 10 {n++} END{print n}' "$work/source.txt")
echo "grabbed $got frames, source has $want in 10 s"
if (( got < want - 1 || got > want + 1 )); then
  echo "FAIL: frame count $got, expected $want +-1"; exit 1
fi
check_spacing() {
  sort -g "$1" | awk -v name="$2" 'NR>1 { d=$1-prev; if (d < 0.039 || d > 0.041) { printf "FAIL: %s frame %d is %.4f s after the one before\n", name, NR, d; bad=1; exit 1 } } { prev=$1 } END { exit bad }'
}
check_spacing "$work/source.txt" source
check_spacing "$work/grabbed.txt" grabbed
echo "PASS: $got frames, 40 ms apart, as in the source"
