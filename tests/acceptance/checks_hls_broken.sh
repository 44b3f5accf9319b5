# Sourced by the acceptance suite: HTTP Live Streaming's first picture and
# segment lengths, and videos that cannot be streamed at all.

# The library id of the video titled $1 (empty while it is not listed).
hls_broken_medium() {
  vekcall KivMediaV2 SearchMedia '["anna", "mediaType=video", "title", "", "title", 0, 50]' 2>/dev/null |
    python3 -c 'import json, sys
a = json.load(sys.stdin)["answer"]
print("".join(r[0] for r in (a[4] or []) if r[1] == sys.argv[1]))' "$1" 2>/dev/null
}
# The URL of a new stream of medium $2 for the player's session $1 with the
# stream profile $3 (JSON).
hls_broken_url() {
  vekcall KivStreamProxy RegisterStream "[\"anna\", \"$1\", \"\", \"10.77.0.2\", $3, \"\", 1800, 0, 0, 0, null, null, [\"$2\"]]" 2>&1 |
    answer 'a[0][0]' 2>&1
}
hls_broken_profile='{"videoTransport": "http", "videoContainer": "mpegts", "videoExtension": "m3u8", "mpegtsmethod": "segmented", "videoCodec": "h264", "audioCodec": "aac", "x": "640", "y": "360", "bitrate": "1200"}'
hls_broken_ts_profile='{"videoTransport": "http", "videoContainer": "mpegts", "videoExtension": "ts", "videoCodec": "h264", "audioCodec": "aac", "x": "640", "y": "360", "bitrate": "1200"}'

# A new HLS stream of a 21.3 s clip shows its first picture in mpv on the
# player within 3 s of mpv's start; every segment of its media playlist
# lasts what its EXTINF says (within 0.15 s, ffprobe on each segment), the
# short last one included.
check_hls_first_picture() {
  local clip="$HOME/Videos/Tide Clock.mp4" medium url host list started took shots line listed measured seg n=0 lines="" fresh first at_list at_media
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=21.3 -f lavfi -i sine=frequency=330:duration=21.3 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$clip" || { fail "HLS" "first picture" "no clip made"; return; }
  found() { [ -n "$(hls_broken_medium "Tide Clock")" ]; }
  within 300 found || { fail "HLS" "first picture" "the clip was not in the library within 30 s"; rm -f "$clip"; return; }
  medium="$(hls_broken_medium "Tide Clock")"
  url="$(hls_broken_url hls-first-picture "$medium" "$hls_broken_profile")"
  case "$url" in http://*/live.m3u8) ;; *) fail "HLS" "first picture" "no HLS URL: $url"; rm -f "$clip"; return ;; esac
  url="${url/127.0.0.1/10.77.0.1}"
  shots="$out/hls-first-picture"
  mkdir -p "$shots"
  local bound
  bound=$(kiv_latency_bound_ms 3000 2)
  started=$(kiv_monotonic_ms)
  on_player timeout 60 mpv --no-config --really-quiet --ao=null --vo=image --vo-image-outdir="$shots" --frames=1 "$url" \
    >"$out/hls-first-picture.log" 2>&1
  took=$(($(kiv_monotonic_ms) - started))
  echo "HLS first picture in mpv: $took ms"
  [ -n "$(ls "$shots")" ] && [ "$took" -le "$bound" ] ||
    fail "HLS" "first picture" "mpv showed $(ls "$shots" | wc -l) pictures in $took ms: $(tail -n 5 "$out/hls-first-picture.log")"
  host="$(printf %s "$url" | sed -E 's#^(http://[^/]+)/.*#\1#')"
  # Where the time goes, on a stream of its own: the lists, then segment 1.
  fresh="$(hls_broken_url hls-first-segment "$medium" "$hls_broken_profile")"
  fresh="${fresh/127.0.0.1/10.77.0.1}"
  started=$(kiv_monotonic_ms)
  list="$(on_player curl -s --max-time 60 "$fresh" | tr -d '\r' | grep -v '^#' | head -n 1)"
  at_list=$(($(kiv_monotonic_ms) - started))
  first="$(on_player curl -s --max-time 60 "$host$list" | tr -d '\r' | grep -v '^#' | head -n 1)"
  at_media=$(($(kiv_monotonic_ms) - started))
  on_player curl -s --max-time 60 -o /dev/null "$host$first"
  echo "HLS with curl: variant playlist at $at_list ms, media playlist at $at_media ms, segment 1 at $(($(kiv_monotonic_ms) - started)) ms"
  on_player curl -s --max-time 60 "$host$list" | tr -d '\r' >"$out/hls-first-media.m3u8"
  while read -r line; do
    case "$line" in
      '#EXTINF:'*) listed="${line#\#EXTINF:}"; listed="${listed%%,*}" ;;
      '#'* | '') ;;
      *)
        n=$((n + 1))
        seg="$out/hls-first-segment-$n.ts"
        on_player curl -s --max-time 60 -o "$seg" "$host$line"
        measured="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$seg" 2>&1)"
        lines="$lines $n:$listed/$measured@$(($(kiv_monotonic_ms) - started))ms"
        awk -v m="$measured" -v l="$listed" 'BEGIN { exit !(m != "" && l != "" && m - l < 0.15 && l - m < 0.15) }' ||
          fail "HLS" "segment $n" "lasts '$measured' s, its EXTINF says '$listed' s"
        ;;
    esac
  done <"$out/hls-first-media.m3u8"
  echo "HLS segments of a 21.3 s clip (listed/measured s@when fetched):$lines"
  [ "$n" -ge 3 ] || fail "HLS" "segments" "$n segments listed: $(tr '\n' ' ' <"$out/hls-first-media.m3u8")"
  rm -f "$clip"
}

# Videos that cannot be read (cut short before their index, empty, an index
# box that claims 4 GB) are each answered an HTTP error with a reason, the
# same on three fetches in a row, as HLS and as a transcoded stream; a good
# video plays whole afterwards.
check_broken_videos() {
  local name medium url fetch code codes body took got source profile kind
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=8 -c:v libx264 -pix_fmt yuv420p \
    "$out/whole.mp4" || { fail "broken videos" "make" "no clip made"; return; }
  head -c "$(($(stat -c %s "$out/whole.mp4") / 2))" "$out/whole.mp4" >"$HOME/Videos/Cut Short.mp4"
  : >"$HOME/Videos/Empty Reel.mp4"
  python3 -c 'import struct, sys
box = lambda kind, body: struct.pack(">I", 8 + len(body)) + kind + body
data = box(b"ftyp", b"isom\0\0\2\0isomiso2mp41") + struct.pack(">I", 0xFFFFFFF0) + b"moov" + bytes(4096)
open(sys.argv[1], "wb").write(data)' "$HOME/Videos/Huge Box.mp4"
  for name in "Cut Short" "Empty Reel" "Huge Box"; do
    found() { [ -n "$(hls_broken_medium "$name")" ]; }
    within 300 found || { fail "broken videos" "$name" "not in the library within 30 s"; continue; }
    medium="$(hls_broken_medium "$name")"
    for kind in hls ts; do
      profile="$hls_broken_profile"
      [ "$kind" = ts ] && profile="$hls_broken_ts_profile"
      url="$(hls_broken_url "broken-$kind" "$medium" "$profile")"
      case "$url" in http://*) ;; *) fail "broken videos" "$name" "no $kind URL: $url"; continue ;; esac
      url="${url/127.0.0.1/10.77.0.1}"
      codes=""
      for fetch in 1 2 3; do
        started=$(kiv_monotonic_ms)
        code="$(on_player curl -s --max-time 30 -o "$out/broken-body" -w '%{http_code}' "$url")"
        took=$(($(kiv_monotonic_ms) - started))
        body="$(tr -d '\r' <"$out/broken-body" | head -c 300)"
        codes="$codes $code"
        echo "$name ($kind) fetch $fetch: $code in $took ms: $body"
        [ "$code" -ge 400 ] 2>/dev/null && [ -n "$body" ] ||
          fail "broken videos" "$name ($kind) fetch $fetch" "answered '$code' in $took ms with '$body'"
      done
      [ "$(printf '%s\n' $codes | sort -u | wc -l)" = 1 ] ||
        fail "broken videos" "$name ($kind)" "three fetches answered$codes"
    done
  done
  # The system goes on serving.
  medium="$(hls_broken_medium Boats)"
  url="$(hls_broken_url broken-after "$medium" "$hls_broken_ts_profile")"
  url="${url/127.0.0.1/10.77.0.1}"
  source="$(decoded_seconds "$HOME/Videos/Boats.mp4")"
  got="$(on_player timeout 60 ffmpeg -nostdin -i "$url" -f null - 2>&1 | decoded_time)"
  awk -v a="$got" -v b="$source" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' ||
    fail "broken videos" "a good video afterwards" "'$url' decoded '$got' s of $source s"
  rm -f "$HOME/Videos/Cut Short.mp4" "$HOME/Videos/Empty Reel.mp4" "$HOME/Videos/Huge Box.mp4"
}
