# The clean-up tool on a running system: `KivCleaner /quiet` leaves no
# process of it, nothing started again by the launcher, and neither the
# installation nor the data folder. It removes the installation folder, so
# the system runs here from a copy of the build's bin folder that the road
# alone uses; the build itself, which other roads run from, is never its
# installation. The check comes last in its road.
check_cleaner_stops_everything() {
  local install="$home/installed" build="$home/installed" left begun took rc song streamer player_curl
  mkdir -p "$install"
  # Links where the file system allows: removing them leaves the build's files.
  cp -al "$KIV_BUILD_DIR/bin" "$install/bin" 2>/dev/null || cp -a "$KIV_BUILD_DIR/bin" "$install/bin" ||
    { fail "cleaner" "the installation" "could not copy $KIV_BUILD_DIR/bin"; return; }
  KIV_BUILD_DIR="$install" bash "$src/scripts/launch.sh" >"$home/cleaner-start.out" 2>&1 &
  within_ms 90000 faces_answer || { fail "cleaner" "the start" "the system did not answer within 90 s: $(tail -n 3 "$home/cleaner-start.out")"; return; }
  # The clean-up removes what InstallDir names: it must be this copy.
  [ "$("$install/bin/kivreg" get 'Software\Dorvane\Kiv' InstallDir)" = "$install/" ] ||
    { fail "cleaner" "the installation" "InstallDir is not $install/"; return; }
  # A stream engine runs too, for a player that reads slowly.
  local location
  location="$(on_player python3 "$here/upnp_player.py" first 30 2>&1)"
  song="$(entry_field "$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Audio)" "All Songs")" "Night Train")" url)"
  on_player curl -s -o /dev/null --limit-rate 16k --max-time 90 "$song" &
  player_curl=$!
  engine_runs() {
    local pid
    for pid in $(processes_of "$root"); do
      [ "$(readlink "/proc/$pid/exe")" = "$install/bin/KivStreamerClient" ] && return 0
    done
    return 1
  }
  within 300 engine_runs || fail "cleaner" "the stream" "no stream engine ran for $song"
  echo "cleaner: before the clean-up: $(for p in $(processes_of "$root"); do basename "$(readlink /proc/$p/exe)"; done | sort | uniq -c | tr -s ' \n' ' ')"

  begun=$(kiv_monotonic_ms)
  "$install/bin/KivCleaner" /quiet >"$out/cleaner.out" 2>&1
  rc=$?
  took=$(( $(kiv_monotonic_ms) - begun ))
  left="$(processes_of "$root")"
  # Nothing may start again: the launcher that would is stopped first.
  sleep 3
  left="$left $(processes_of "$root") $(build="$KIV_BUILD_DIR" processes_of "$root")"
  left="$(printf '%s\n' $left | sort -u | tr '\n' ' ')"
  [ -z "${left// /}" ] || fail "cleaner" "KivCleaner /quiet" "left running: $(for p in $left; do echo "$p $(readlink /proc/$p/exe)"; done | tr '\n' ';')"
  [ "$rc" = 0 ] || fail "cleaner" "KivCleaner /quiet" "exited $rc: $(tail -n 3 "$out/cleaner.out")"
  [ ! -e "$install" ] || fail "cleaner" "KivCleaner /quiet" "the installation is still there: $(find "$install" | head -n 5 | tr '\n' ' ')"
  [ ! -e "$root/ProgramData/Dorvane" ] || fail "cleaner" "KivCleaner /quiet" "the data folder is still there"
  [ -x "$KIV_BUILD_DIR/bin/KivCleaner" ] || fail "cleaner" "KivCleaner /quiet" "the build's own bin folder lost its files"
  kill "$player_curl" 2>/dev/null
  wait "$player_curl" 2>/dev/null
  echo "cleaner: KivCleaner /quiet took $took ms, exit $rc, left running: $(echo $left)"
}
