#!/bin/bash
# 35 s of lavfi video encoded with libx264 as the encoder sets it up, muxed
# into segment files with one twin. The segments keep to the segment grid
# (1, 1, 2, 2 and 4 s, then ten seconds each: cut at the key frame on the
# grid, never longer, as the playlists list them), each starts with a key
# frame and plays alone; the x264 settings show in the stream; close leaves no
# segment file in the cache folder.
set -u
cli="$1"
. "$(dirname "$0")/../../../../support/ci_skip.sh"
command -v ffmpeg >/dev/null || kiv_cannot_run "ffmpeg is missing"
command -v ffprobe >/dev/null || kiv_cannot_run "ffprobe is missing"
command -v strings >/dev/null || kiv_cannot_run "strings (binutils) is missing"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/copies" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

# 50 frames/s: a key frame each second, and x264 keeps keyint_min 25
# (it allows at most half the key frame interval plus one).
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=50:duration=35 -f rawvideo -pix_fmt yuv420p - |
  "$cli" 160 120 50 300000 "$work/copies" >"$work/out.txt" 2>"$work/err.txt"
rc=${PIPESTATUS[1]}
cat "$work/out.txt"
[ "$rc" -eq 0 ] || { echo "FAIL segment_cli exit $rc"; cat "$work/err.txt"; exit 1; }
failed=0
grep -q "refused" "$work/err.txt" && { echo "FAIL packets refused"; failed=1; }

cache=$(sed -n 's/^cache //p' "$work/out.txt")
base=$(sed -n 's/^basePath //p' "$work/out.txt")
case "$base" in "$work/runtime/KivStreamCache/segment-"*) ;; *) echo "FAIL basePath $base"; failed=1 ;; esac
left=$(find "$cache" -name 'segment-*' | wc -l)
[ "$left" -eq 0 ] || { echo "FAIL $left segment files left in $cache"; failed=1; }

stem=$(basename "$base")
for series in "" "-low-300000"; do
  n=1
  while [ -f "$work/copies/$stem-$n$series.ts" ]; do n=$((n + 1)); done
  count=$((n - 1))
  [ "$count" -eq 8 ] || { echo "FAIL series '$series': $count segments, 8 expected"; failed=1; }
  for i in $(seq 1 "$count"); do
    f="$work/copies/$stem-$i$series.ts"
    d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
    key=$(ffprobe -v error -select_streams v -show_frames -read_intervals %+#1 -show_entries frame=key_frame -of csv=p=0 "$f" | head -1 | cut -d, -f1)
    errors=$(ffmpeg -nostdin -v error -i "$f" -f null - 2>&1 | head -3)
    echo "$(basename "$f"): duration $d key_frame $key"
    [ "$key" = "1" ] || { echo "FAIL $(basename "$f") starts without a key frame"; failed=1; }
    [ -z "$errors" ] || { echo "FAIL $(basename "$f") does not play alone: $errors"; failed=1; }
    if [ "$i" -lt "$count" ]; then
      length=$(echo "1 1 2 2 4 10 10" | cut -d' ' -f"$i")
      awk -v d="$d" -v l="$length" 'BEGIN { exit !(d >= l - 0.1 && d < l + 0.1) }' ||
        { echo "FAIL $(basename "$f") lasts $d s, not $length s"; failed=1; }
    fi
  done
done
first="$work/copies/$stem-1.ts"
strings "$first" | grep -q "rc=abr" || { echo "FAIL the x264 settings keep no average rate (rc=abr)"; failed=1; }
strings "$first" | grep -q "keyint_min=25" || { echo "FAIL no keyint_min=25 in the x264 settings"; failed=1; }
[ "$failed" -eq 0 ] && echo "segments: all checks passed"
exit "$failed"
