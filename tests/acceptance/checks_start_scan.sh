# What changed in the media folders while Kiv was stopped is in the library
# soon after the next start, with no indexing asked for: nothing watched the
# folders meanwhile, so the start looks for itself.

# A song copied into the music folder while the system is stopped is listed
# by the library's search within 10 s of the start; it is gone again within
# 30 s of its deletion, and the system is stopped once more.
check_finds_what_came_while_stopped() {
  local began found_ms
  ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=2 -metadata title=WhileStopped "$home/while-stopped.mp3" ||
    { fail "library" "start scan" "no MP3 made"; return; }
  cp "$home/while-stopped.mp3" "$HOME/Music/while-stopped.mp3"
  began=$(kiv_monotonic_ms)
  bash "$src/scripts/launch.sh" >"$home/start-scan.out" 2>&1 &
  listed() {
    vekcall KivMediaV2 SearchMedia '["anna", "mediaType=audio", "title,path", "", "title", 0, 1000]' 2>/dev/null |
      grep -qF "\"$HOME/Music/while-stopped.mp3\""
  }
  if within 300 listed; then
    found_ms=$(($(kiv_monotonic_ms) - began))
    echo "start scan: the song copied in while stopped was listed $found_ms ms after the start"
  else
    fail "library" "start scan" "a song copied in while Kiv was stopped is not listed 10 s after the start"
    within 600 listed || fail "library" "start scan" "nor 60 s after the start"
  fi
  rm "$HOME/Music/while-stopped.mp3"
  gone() { ! listed; }
  within 300 gone || fail "library" "start scan" "the deleted song is still listed after 30 s"
  bash -c "$stop_line" >"$out/start-scan-stop.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/start-scan-stop.out")"
  check_stopped
}
