#!/bin/bash
# A 60 s mkv served by lighttpd, opened through the FFmpeg input plug-in and
# seeked to 30000 ms: lighttpd must see a byte range, and the first video
# time delivered must lie within 1 s of the frame ffprobe finds at 30 s.
set -u
cli="$1"
. "$(dirname "$0")/../../../../support/ci_skip.sh"
command -v ffmpeg >/dev/null || kiv_cannot_run "ffmpeg is missing"
command -v ffprobe >/dev/null || kiv_cannot_run "ffprobe is missing"
command -v lighttpd >/dev/null || [ -x /usr/sbin/lighttpd ] || kiv_cannot_run "lighttpd is missing"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/docs"
# Larger than the input's 10 MiB buffer, so that the seek's place is not
# downloaded ahead already (a place the buffer holds is read from it).
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x480:rate=25:duration=60 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 \
  -c:v mpeg4 -q:v 1 -g 25 -c:a libmp3lame -shortest "$work/docs/long.mkv" || { echo "ffmpeg could not make the mkv"; exit 1; }
out=$("$cli" "$work/docs/long.mkv" mkv 30000 "$work") || { echo "FAIL: input_seek_cli: $out"; exit 1; }
echo "$out"
first=$(sed -n 's/^first_video_ms=//p' <<<"$out")
ranged=$(sed -n 's/^ranged_requests=//p' <<<"$out")
# FFmpeg 5.1's ffprobe names a frame's time pts_time (pkt_pts_time is gone).
probe=$(ffprobe -v error -select_streams v:0 -read_intervals 30%+#1 -show_frames \
  -show_entries frame=pts_time,pkt_pts_time -of csv=p=0 "$work/docs/long.mkv" | head -1 | cut -d, -f1)
[ -n "$probe" ] || { echo "FAIL: ffprobe gave no frame at 30 s"; exit 1; }
echo "ffprobe_first_ms=$probe"
failed=0
[ "${ranged:-0}" -ge 1 ] || { echo "FAIL: lighttpd saw no bytes= Range"; failed=1; }
python3 - "$first" "$probe" <<'PY' || failed=1
import sys
first, probe = float(sys.argv[1]), float(sys.argv[2]) * 1000
if abs(first - probe) > 1000:
    print("FAIL: first video %.0f ms, ffprobe %.0f ms" % (first, probe))
    sys.exit(1)
PY
exit $failed
