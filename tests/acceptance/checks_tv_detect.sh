# Tuner detections leave the user's channels alone.

# On the live TV road's system, whose channels were added the README's way
# ("Kiv One" by "Watching and pausing", "Kiv Clock" the same way for the
# pause): three tuner detections over the bus, as "Setting up and scanning"
# runs one. The library still lists every channel, each is still listed
# under the media server's "Live TV" and plays on the player, and
# "GetTVInfo" reports the tuner as DVB-T. Runs inside check_live_tv (its
# vek and $user).
check_tv_detect() {
  local begun channels n kinds location tv live title url got took
  begun=$(kiv_monotonic_ms)
  listed() {
    channels="$(vek KivMediaV2 SearchMedia '["anna", "mediaType=tv.channel", "title", "", "title", 0, 20]' |
      answer '"|".join(sorted(r[1] for r in (a[4] or [])))' 2>&1)"
    [ "$channels" = "Kiv Clock|Kiv One" ]
  }
  listed || { fail "tuner detection" "channels" "before the detections the library lists the channels '$channels', not Kiv Clock and Kiv One"; return; }
  # A detection answers once the engine has run it and the library is in step.
  took=$(kiv_monotonic_ms)
  for n in 1 2 3; do
    vek KivStreamer DetectTVTuners >"$out/tv-detect-$n.out" 2>&1 && grep -q '^{"code":0' "$out/tv-detect-$n.out" ||
      { fail "tuner detection" "detection $n" "$(cat "$out/tv-detect-$n.out")"; return; }
  done
  took=$(( $(kiv_monotonic_ms) - took ))
  kinds="$(vek KivStreamer GetTVInfo | answer '" ".join(e[2] for e in a[1:])' 2>&1)"
  [ "$kinds" = "video/x-tv-dvbt" ] || fail "tuner detection" "GetTVInfo" "the DVB-T tuner is reported as '$kinds'"
  listed || fail "tuner detection" "channels" "after three detections the library lists the channels '$channels'"
  location="$(on_player python3 "$here/upnp_player.py" first 30 2>&1)"
  case "$location" in http://10.77.0.1:*) ;; *) fail "tuner detection" "Live TV" "no media server answered: $location"; return ;; esac
  tv="$(child_id "$location" "$(child_id "$location" 0 Video)" TV)"
  live="$(child_id "$location" "$tv" "Live TV")"
  for title in "Kiv One" "Kiv Clock"; do
    url="$(entry_field "$(item_entry "$location" "$live" "$title")" url)"
    [ -n "$url" ] || { fail "tuner detection" "Live TV" "no $title under Live TV ($tv/$live) after three detections"; continue; }
    got="$(on_player timeout 60 ffmpeg -nostdin -t 3 -i "$url" -f null - 2>&1 | decoded_time)"
    awk -v a="$got" 'BEGIN { exit !(a != "" && a >= 2.5) }' ||
      fail "tuner detection" "Live TV" "$title ($url) played '$got' s of 3 after three detections"
  done
  echo "tuner detection: after three detections ($took ms) the library lists the channels $channels; the check took $(( ($(kiv_monotonic_ms) - begun) / 1000 )) s"
}
