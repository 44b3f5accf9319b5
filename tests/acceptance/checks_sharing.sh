# Sourced by the acceptance suite: many streams of one player address at
# once. Every DLNA player of the household shares the owner's login, and one
# address may read several streams at a time (a renderer fetching the next
# track, an app loading one item while it plays another, two players on one
# PC): a newer stream never cuts one that is still read.

# One reader from address $1 in the player's namespace: curl reads $2 from
# byte 0 with the further curl options $5... into ffmpeg, which decodes what
# comes; the log goes to $3.log. With $4 above 0 the reader takes at most $4
# bytes a second (curl's own limit lets a short stream through in a burst).
# Prints the wall time in ms, the seconds decoded and curl's status.
sharing_read() {
  local address="$1" url="$2" log="$3" rate="$4" started
  shift 4
  started=$(kiv_monotonic_ms)
  on_player sh -c 'a="$1" u="$2"; shift 2
    curl -s --max-time 90 --interface "$a" -r 0- "$@" "$u"; echo "curl status $?" >&2' sh "$address" "$url" "$@" \
    2>"$log.curl" | python3 -c 'import sys, time
rate, begun, sent = int(sys.argv[1]), time.monotonic(), 0
while True:
    block = sys.stdin.buffer.read1(4096)
    if not block: break
    sys.stdout.buffer.write(block)
    sent += len(block)
    if rate > 0: time.sleep(max(0.0, begun + sent / rate - time.monotonic()))' "$rate" |
    ffmpeg -nostdin -i pipe:0 -f null - >"$log" 2>&1
  echo "$(( $(kiv_monotonic_ms) - started )) $(decoded_time <"$log") $(sed -n 's/^curl status //p' "$log.curl" | tail -n 1)"
}

# The URL of the item titled $4 in the container $3 under the root's child
# $2 (Video or Audio) of the server at $1, when it is transcoded (an M... URL).
sharing_url() {
  local location="$1" url
  url="$(entry_field "$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 "$2")" "$3")" "$4")" url)"
  case "$url" in http://10.77.0.1:*/M*) echo "$url" ;; esac
}

# Waits (30 s at most) until no engine runs: the stream proxy hands a
# recent stream of the same medium over to a player that comes back, and a
# check of new streams must start them.
sharing_fresh() {
  no_engine() { ! pgrep -f KivStreamerClient >/dev/null; }
  within_ms 30000 no_engine || echo "sharing: engines still run before $1: $(pgrep -f KivStreamerClient | tr '\n' ' ')"
}

# Whether reader $3 (the result file of sharing_read) decoded the whole of
# $HOME/$4, titled $5; $1 road step, $2 what is checked; $6 when "timed",
# about as fast as it plays.
sharing_whole() {
  local step="$1" what="$2" result="$3" file="$4" title="$5" timed="${6:-}" source took got status
  source="$(decoded_seconds "$HOME/$file")"
  read -r took got status <"$result"
  echo "sharing, $what: decoded ${got:-nothing} s of $title ($source s) in $took ms, curl status ${status:-none}"
  awk -v a="$got" -v b="$source" -v t="$took" -v timed="$timed" -v s="$status" \
    'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5 && s == 0 && (timed == "" || t / 1000 < b + 8)) }' ||
    fail "sharing" "$step" "$what: decoded '${got}' s of $title ($source s) in $took ms, curl status '${status}': $(grep -iE 'error|invalid' "${result%.result}.log" | head -n 3)"
}

# Two transcoded videos read at once from one address: both whole.
check_two_transcodes_one_address() {
  local location dunes bridge
  sharing_fresh "check_two_transcodes_one_address"
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "sharing" "two transcodes" "no server found"; return; }
  dunes="$(sharing_url "$location" Video "All Videos" Dunes)"
  bridge="$(sharing_url "$location" Video "All Videos" Bridge)"
  [ -n "$dunes" ] && [ -n "$bridge" ] || { fail "sharing" "two transcodes" "no transcoded URLs: '$dunes' '$bridge'"; return; }
  sharing_read 10.77.0.2 "$dunes" "$out/two-dunes" 0 -A Lavf/59.27.100 >"$out/two-dunes.result" &
  local first=$!
  sharing_read 10.77.0.2 "$bridge" "$out/two-bridge" 0 -A Lavf/59.27.100 >"$out/two-bridge.result"
  wait "$first"
  sharing_whole "two transcodes" "two at once, the first" "$out/two-dunes.result" Videos/Dunes.avi Dunes timed
  sharing_whole "two transcodes" "two at once, the second" "$out/two-bridge.result" Videos/Bridge.mkv Bridge timed
}

# A renderer that fetches the next item while the first plays (gapless
# play): the playing video read at about its bit rate, the next item (a
# song) a second later, both with GStreamer's user agent and DLNA's headers:
# both whole.
check_renderer_fetches_next_track() {
  local location video song pid agent="GStreamer souphttpsrc 1.22.0 libsoup/3.2.2"
  sharing_fresh "check_renderer_fetches_next_track"
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "sharing" "next track" "no server found"; return; }
  video="$(sharing_url "$location" Video "All Videos" Dunes)"
  song="$(sharing_url "$location" Audio "All Songs" "Night Train")"
  [ -n "$video" ] && [ -n "$song" ] || { fail "sharing" "next track" "no transcoded URLs: '$video' '$song'"; return; }
  sharing_read 10.77.0.2 "$video" "$out/next-first" 200000 -A "$agent" -H "transferMode.dlna.org: Streaming" \
    -H "getcontentFeatures.dlna.org: 1" >"$out/next-first.result" &
  pid=$!
  sleep 1
  sharing_read 10.77.0.2 "$song" "$out/next-second" 0 -A "$agent" -H "transferMode.dlna.org: Streaming" \
    -H "getcontentFeatures.dlna.org: 1" >"$out/next-second.result"
  wait "$pid"
  sharing_whole "next track" "renderer, the playing item" "$out/next-first.result" Videos/Dunes.avi Dunes timed
  sharing_whole "next track" "renderer, the next item" "$out/next-second.result" "Music/Night Train.flac" "Night Train" timed
}

# A transcoded video read slowly (120 kB/s, some 9 s) while a second
# transcode of the same address starts 3 s later: the first is not cut.
check_slow_reader_kept() {
  local location dunes bridge pid
  sharing_fresh "check_slow_reader_kept"
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "sharing" "slow reader" "no server found"; return; }
  dunes="$(sharing_url "$location" Video "All Videos" Dunes)"
  bridge="$(sharing_url "$location" Video "All Videos" Bridge)"
  [ -n "$dunes" ] && [ -n "$bridge" ] || { fail "sharing" "slow reader" "no transcoded URLs: '$dunes' '$bridge'"; return; }
  sharing_read 10.77.0.2 "$dunes" "$out/slow-dunes" 120000 -A Lavf/59.27.100 >"$out/slow-dunes.result" &
  pid=$!
  sleep 3
  sharing_read 10.77.0.2 "$bridge" "$out/slow-bridge" 0 -A Lavf/59.27.100 >"$out/slow-bridge.result"
  wait "$pid"
  sharing_whole "slow reader" "slow reader" "$out/slow-dunes.result" Videos/Dunes.avi Dunes
  sharing_whole "slow reader" "the transcode 3 s after it" "$out/slow-bridge.result" Videos/Bridge.mkv Bridge timed
}

# A player that moves on: it reads a part of a transcoded video, closes, and
# plays another item; the engine of the video it left is stopped within 15 s
# of the close (not after the disconnection timeout). Both media must have
# no stream of this address left (the stream proxy hands a recent stream of
# the same medium over to a player that comes back): the road's first check.
check_player_moves_on() {
  local location video song engines closed left gone
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "sharing" "moved on" "no server found"; return; }
  video="$(sharing_url "$location" Video "All Videos" Dunes)"
  song="$(sharing_url "$location" Audio "All Songs" "Night Train")"
  [ -n "$video" ] && [ -n "$song" ] || { fail "sharing" "moved on" "no transcoded URLs: '$video' '$song'"; return; }
  engines=" $(pgrep -f KivStreamerClient | tr '\n' ' ')"
  on_player sh -c 'curl -s --max-time 30 --interface 10.77.0.2 -A Lavf/59.27.100 -r 0- "$1" | head -c 100000 >/dev/null' sh "$video"
  closed=$(kiv_monotonic_ms)
  left="$(for pid in $(pgrep -f KivStreamerClient); do case "$engines" in *" $pid "*) ;; *) echo "$pid" ;; esac; done | tr '\n' ' ')"
  [ -n "$left" ] || { fail "sharing" "moved on" "no engine of its own made Dunes' stream"; return; }
  sharing_read 10.77.0.2 "$song" "$out/moved-song" 0 -A Lavf/59.27.100 >"$out/moved-song.result"
  sharing_whole "moved on" "the item moved on to" "$out/moved-song.result" "Music/Night Train.flac" "Night Train" timed
  left_gone() {
    local pid
    for pid in $left; do [ -d "/proc/$pid" ] && ! grep -q "^State:.*Z" "/proc/$pid/status" 2>/dev/null && return 1; done
    return 0
  }
  within_ms $((15000 - ($(kiv_monotonic_ms) - closed))) left_gone
  gone=$?
  echo "sharing, moved on: the engine of Dunes (pid $left) left after 100 kB: $([ "$gone" = 0 ] && echo gone || echo "still running") $(($(kiv_monotonic_ms) - closed)) ms after the close"
  [ "$gone" = 0 ] || fail "sharing" "moved on" "the engine of the stream left (pid $left) still runs 15 s after its player closed"
}
