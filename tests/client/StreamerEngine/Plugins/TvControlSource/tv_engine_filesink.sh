#!/bin/bash
# A recording of live TV from a simulated DVB-T tuner through the whole
# engine into FileSink: the file must hold the channel's mpeg2video 720x576
# and mp2 for about the seconds recorded, even where the request's device
# limit would let a player be served the input directly.
#   tv_engine_filesink.sh TOOL KIVREG
set -u
source "$(dirname "$0")/tv_engine_fixture.sh" "$1" "$2" 30
"$kivreg" set 'Software\Dorvane\Kiv\KivTV' OutputRaw --dword 0 >/dev/null || { echo "kivreg failed"; exit 1; }

seconds=8
timeout 60 "$tool" "$work/engine" "$work/channel.ts" "$work/Recorded TV/show.ts" $seconds >"$work/out" 2>"$work/err"
code=$?
if [[ $code != 0 ]] || ! grep -q RECORDED "$work/out"; then
  echo "FAIL: the engine did not record (exit $code)"; why; exit 1
fi
file="$work/Recorded TV/show.ts"
size=$(stat -c %s "$file" 2>/dev/null || echo 0)
probe=$(ffprobe -v error -show_streams -show_format -of flat "$file" 2>&1)
streams=$(grep -E '\.(codec_name|width|height)=|^format\.duration=' <<<"$probe" | tr '\n' ' ')
echo "recorded $size bytes: $streams"
fail=0
for want in 'codec_name="mpeg2video"' 'width=720' 'height=576' 'codec_name="mp2"'; do
  grep -qF "$want" <<<"$probe" || { echo "FAIL: no $want in the recording"; fail=1; }
done
duration=$(sed -n 's/^format\.duration="\(.*\)"/\1/p' <<<"$probe")
awk -v d="${duration:-0}" -v s=$seconds 'BEGIN { exit !(d >= s - 3 && d <= s + 1.5) }' ||
  { echo "FAIL: the recording lasts ${duration:-nothing} s, not about $seconds s"; fail=1; }
(( fail == 0 )) || why
exit $fail
