#!/bin/bash
# The test engine serves the MPEG-TS segments of a 95.5 s clip as a
# segmented stream; ffprobe, ffmpeg and curl read it as a player would.
set -u
. "$(dirname "$0")/../../../../support/ci_skip.sh"
serve=$1
for tool in curl ffmpeg ffprobe; do
  command -v $tool >/dev/null || kiv_cannot_run "$tool is missing"
done
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; [ -n "${pid:-}" ] && wait $pid; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work KIV_ROOT=$work/root
mkdir -p "$KIV_ROOT" "$work/seg"; chmod 700 "$work"
# Cut on the segment grid: 1, 1, 2, 2 and 4 s, then ten seconds each.
ffmpeg -v error -f lavfi -i testsrc=d=95.5:s=160x120:r=10 -c:v libx264 -g 10 -f segment \
  -segment_times 1,2,4,6,10,20,30,40,50,60,70,80,90 -segment_format mpegts -segment_start_number 1 "$work/seg/segment-7-%d.ts" || kiv_cannot_run "ffmpeg failed"
mkfifo "$work/in"
"$serve" --segments "$work/seg" 95500 <"$work/in" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/in"
for i in $(seq 50); do grep -q '^PORT ' "$work/out" && break; sleep 0.1; done
PORT=$(sed -n 's/^PORT //p' "$work/out")
[ -n "$PORT" ] || { echo "no port: $(cat "$work/err")"; exit 1; }
url="http://127.0.0.1:$PORT/x/live.m3u8?bitrate=high"
fail=0
duration=$(timeout 60 ffprobe -v error -show_entries format=duration -of csv=p=0 "$url")
if ! awk -v d="$duration" 'BEGIN { exit !(d >= 95 && d <= 96) }'; then echo "FAIL: duration '$duration'"; fail=1; fi
if ! timeout 60 ffmpeg -v error -i "$url" -c copy -f null - ; then echo "FAIL: ffmpeg could not read the stream"; fail=1; fi
# Each segment lasts what its EXTINF says, the short last one included.
n=0
while read -r line; do
  case "$line" in
    '#EXTINF:'*) listed="${line#\#EXTINF:}"; listed="${listed%%,*}" ;;
    '#'* | '') ;;
    *)
      n=$((n + 1))
      curl -s --max-time 10 -o "$work/got.ts" "http://127.0.0.1:$PORT$line"
      measured=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/got.ts")
      awk -v m="$measured" -v l="$listed" 'BEGIN { exit !(m != "" && m - l < 0.15 && l - m < 0.15) }' ||
        { echo "FAIL: segment $n lasts '$measured' s, listed $listed s"; fail=1; }
      ;;
  esac
done < <(curl -s --max-time 10 "$url" | tr -d '\r')
[ "$n" = 14 ] || { echo "FAIL: $n segments listed"; fail=1; }
variants=$(curl -s --max-time 10 "http://127.0.0.1:$PORT/x/live.m3u8" | tr -d '\r' | grep -A1 '^#EXT-X-STREAM-INF')
expected=$(printf '%s\n' "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=800000" "/x/live.m3u8?bitrate=high" \
  "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=300000" "/x/live.m3u8?bitrate=300000" \
  "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=150000" "/x/live.m3u8?bitrate=150000")
if [ "$variants" != "$expected" ]; then echo "FAIL: variant playlist:"; echo "$variants"; fail=1; fi
exit $fail
