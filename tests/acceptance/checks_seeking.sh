# Seeks and first pictures of transcoded videos, as players ask them
# (sourced by acceptance.sh; the road "seeking").

# The road's own videos, beside the user's media: a 3-minute AVI whose
# picture shows its own second (eight blocks, bright for a set bit, the
# leftmost bit 0), and a 15 s Matroska clip; the media server transcodes both.
make_seeking_media() {
  local ff="ffmpeg -nostdin -v error -y"
  $ff -f lavfi -i "color=c=black:size=8x8:rate=25,format=gray,geq=lum='if(bitand(floor(T),pow(2,floor(X))),235,16)',scale=320:240:flags=neighbor,format=yuv420p" \
    -f lavfi -i sine=frequency=330 -t 180 -c:v mpeg4 -q:v 6 -g 25 -c:a libmp3lame -b:a 96k "$1/Videos/Long Road.avi" &&
    $ff -f lavfi -i testsrc=size=640x360:rate=25:duration=15 -f lavfi -i sine=frequency=440:duration=15 \
      -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$1/Videos/Short Walk.mkv"
}

# The DLNA URL of the video titled $2 on the server at $1: a transcoded one
# (through /M), or nothing.
transcoded_video_url() {
  local url
  url="$(entry_field "$(item_entry "$1" "$(child_id "$1" "$(child_id "$1" 0 Video)" "All Videos")" "$2")" url)"
  case "$url" in http://10.77.0.1:*/M*) printf '%s' "$url" ;; esac
}

# The second that the first picture shows of what ffmpeg reads from its
# arguments ("-" for stdin), and the milliseconds until it came:
# "MS SECOND", SECOND empty when no picture came.
first_picture() {
  local started second
  started=$(kiv_monotonic_ms)
  second="$(on_player timeout 30 ffmpeg -nostdin -loglevel error "$@" -an -frames:v 1 \
    -vf scale=8:1:flags=area,format=gray -f rawvideo - 2>>"$out/first-picture.log" |
    python3 -c 'import sys
frame = sys.stdin.buffer.read(8)
if len(frame) == 8: print(sum(1 << bit for bit, level in enumerate(frame) if level >= 128))')"
  echo "$(( $(kiv_monotonic_ms) - started )) $second"
}

# A player's seek to the middle of a 3-minute transcoded video moves the
# engine there: by a byte range at half the announced length (as ffmpeg,
# VLC and byte-seeking renderers ask, here ffmpeg's own -offset), and by a
# renderer's time seek (TimeSeekRange.dlna.org); each shows its picture of
# about that second within 3 s on a quiet machine (0.6-0.7 s measured), and
# within 6 s on a busy one: beside a cold CI's whole suite a time seek once
# took 4.3 s, while the fault it guards against took over a minute.
check_seek_to_middle() {
  local location url length got ms second bound
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "seeking" "the middle of a video" "no server found"; return; }
  url="$(transcoded_video_url "$location" "Long Road")"
  [ -n "$url" ] || { fail "seeking" "the middle of a video" "no transcoded URL of Long Road"; return; }
  # The player's first look, as it opens the stream: the announced length.
  length="$(on_player curl -s -D - -o /dev/null -r 0-0 --max-time 30 "$url" | tr -d '\r' |
    sed -n 's|^[Cc]ontent-[Rr]ange: bytes 0-0/\([0-9]*\)$|\1|p')"
  [ -n "$length" ] || { fail "seeking" "the middle of a video" "$url announced no length"; return; }
  bound=$(kiv_latency_bound_ms 3000 2)
  got="$(first_picture -seekable 0 -offset $((length / 2)) -i "$url")"
  ms="${got%% *}" second="${got#* }"
  echo "Long Road from byte $((length / 2)) of $length: the picture of second '$second' after $ms ms"
  [ -n "$second" ] && [ "$ms" -lt "$bound" ] && [ "$second" -ge 80 ] && [ "$second" -le 100 ] ||
    fail "seeking" "a byte range at the middle of Long Road" "the picture of second '$second' after $ms ms: $(tail -n 3 "$out/first-picture.log")"
  got="$(first_picture -seekable 0 -headers "TimeSeekRange.dlna.org: npt=60-"$'\r\n' -i "$url")"
  ms="${got%% *}" second="${got#* }"
  echo "Long Road from npt=60: the picture of second '$second' after $ms ms"
  [ -n "$second" ] && [ "$ms" -lt "$bound" ] && [ "$second" -ge 57 ] && [ "$second" -le 63 ] ||
    fail "seeking" "a time seek to 60 s of Long Road" "the picture of second '$second' after $ms ms: $(tail -n 3 "$out/first-picture.log")"
}

# mpv (and ffprobe, through the same library) look at the end of a stream to
# learn its length before they start: a 15 s transcoded clip shows its first
# picture in mpv within 2 s, and ffprobe finds its length, also at once.
check_mpv_starts_short_clip() {
  local location url started ms got bound
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "seeking" "mpv's start" "no server found"; return; }
  url="$(transcoded_video_url "$location" "Short Walk")"
  [ -n "$url" ] || { fail "seeking" "mpv's start" "no transcoded URL of Short Walk"; return; }
  command -v mpv >/dev/null 2>&1 || { fail "seeking" "mpv's start" "mpv is missing (scripts/install-packages.sh)"; return; }
  bound=$(kiv_latency_bound_ms 2000 2)
  started=$(kiv_monotonic_ms)
  on_player timeout 30 mpv --log-file="$out/mpv-short.debug" --no-config --really-quiet --vo=null --ao=null --frames=1 "$url" >"$out/mpv-short.log" 2>&1
  ms=$(( $(kiv_monotonic_ms) - started ))
  echo "mpv --frames=1 of Short Walk: $ms ms"
  [ "$ms" -lt "$bound" ] || fail "seeking" "mpv's first picture of Short Walk" "after $ms ms: $(tail -n 3 "$out/mpv-short.log")"
  # The length costs ffprobe a look at the tail; its requests are logged, and
  # shown with the streaming service's decisions when it is slow.
  # Quiet, it takes under half a second, and must within 2 s. ffprobe reads
  # on in its connection instead of asking for the tail when the tail lies
  # within its TCP receive window, which the kernel widens on a busy
  # machine; that read waits for the engine at real time (8 s once in CI)
  # and is not the look at the tail checked here, so one byte keeps it to
  # asking.
  local -A begun_lines=()
  local f
  for f in "$logs"/KivStreamer*.log; do [ -f "$f" ] && begun_lines["$f"]=$(wc -l <"$f"); done
  bound=$(kiv_latency_bound_ms 2000 3)
  started=$(kiv_monotonic_ms)
  got="$(on_player timeout 30 ffprobe -loglevel repeat+level+debug -short_seek_size 1 -show_entries format=duration -of csv=p=0 "$url" \
    2>"$out/ffprobe-short.debug" | head -n 1)"
  ms=$(( $(kiv_monotonic_ms) - started ))
  echo "ffprobe of Short Walk: '$got' s after $ms ms"
  if ! { [ "$ms" -lt "$bound" ] && awk -v a="$got" 'BEGIN { exit !(a != "" && a > 14.5 && a < 15.5) }'; }; then
    fail "seeking" "ffprobe's length of Short Walk" "'$got' s after $ms ms"
    grep -E "request: GET|Range:|Seek|HTTP error|duration" "$out/ffprobe-short.debug" | head -n 30
    for f in "$logs"/KivStreamer*.log; do
      [ -f "$f" ] || continue
      tail -n +"$(( ${begun_lines["$f"]:-0} + 1 ))" "$f" |
        grep -E "StartStream|GetStreamsToStop|Reus|tail|seek|Stop" | head -n 20 | sed "s|^|${f##*/}: |"
    done
  fi
}
