#!/bin/bash
# Time-shifts a simulated DVB-T channel for 10 s through the TV control
# object and records 6 s of it: the recording is MPEG-TS of 6 +- 1 s, the
# ring's backing files grow during the time shift and are gone after it,
# and the recording stays.
#   time_shift_and_record.sh TOOL
set -u
source "$(dirname "$0")/../../../../support/ci_skip.sh"
tool=$1
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || kiv_cannot_run "ffmpeg and ffprobe are needed"
work=$(mktemp -d /tmp/kiv-tvctl-XXXXXX)
pid=
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT
export KIV_ROOT=$work/root HOME=$work/home
mkdir -p "$KIV_ROOT" "$HOME" "$work/ring"
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine \
  -c:v mpeg2video -b:v 4M -c:a mp2 -t 30 -f mpegts "$work/channel.ts" || kiv_cannot_run "ffmpeg cannot make the channel"

"$tool" "$work/channel.ts" "$work/ring" "$work/rec.dvr-ms" 10 2 8 > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
fail=0
for _ in $(seq 100); do grep -q running "$work/out.txt" && break; sleep 0.1; done
sleep 3
ring_bytes() { ls -l "$work/ring" | awk '/\.tmp$/ { n += $5 } END { print n + 0 }'; }
early=$(ring_bytes)
sleep 4
late=$(ring_bytes)
echo "backing files' bytes after about 3 s: $early, after about 7 s: $late"
(( late > early && early > 0 )) || { echo "the ring's backing files did not grow"; fail=1; }
wait $pid || { echo "the tool failed: $(cat "$work/err.txt")"; exit 1; }
pid=
cat "$work/out.txt"
grep -q stopped "$work/out.txt" || { echo "the time shift did not stop"; fail=1; }
left=$(ls "$work/ring" | grep -c '\.tmp$')
(( left == 0 )) || { echo "$left backing files are left after the time shift"; fail=1; }
[[ -s $work/rec.dvr-ms ]] || { echo "no recording"; exit 1; }
probe=$(ffprobe -v error -show_entries format=format_name,duration -of default=nw=1 "$work/rec.dvr-ms")
echo "$probe"
format=$(sed -n 's/^format_name=//p' <<<"$probe")
duration=$(sed -n 's/^duration=//p' <<<"$probe")
[[ $format == mpegts ]] || { echo "the recording is $format, not mpegts"; fail=1; }
awk -v d="$duration" 'BEGIN { exit !(d >= 5 && d <= 7) }' || { echo "the recording lasts $duration s, not 6 +- 1"; fail=1; }
exit $fail
