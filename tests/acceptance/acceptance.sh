#!/usr/bin/env bash
# The system as a new user meets it: started the README's way on a fresh
# home, then used from outside with real clients by the README's "First
# steps", command for command, with a DLNA player in a second network
# namespace. It writes no setting, file or folder that the README's road does
# not: only the user's media, made here with ffmpeg, exiftool and mutagen.
# The suite is several roads, each a test of its own (ctest -L acceptance)
# with its own home, media, system and network, PID and mount namespaces, so
# that the system's ports, SSDP, every process and the certificate that the
# machine trusts for the web service's stand-in stay inside and end with it,
# and ctest runs the roads side by side. Most roads start with the First
# steps; the new user's first runs (first-run) and the TV roads (live-tv,
# tv-wizard, recording, recorder) make homes of their own. Each road ends with no ERROR line in
# its system's logs.
# Usage: acceptance.sh SOURCE_DIR BUILD_DIR ROAD
set -u
src="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
road="${3:-}"
here="$src/tests/acceptance"
. "$src/tests/support/ci_skip.sh"

if [ "${KIV_ACCEPTANCE_INSIDE:-}" != 1 ]; then
  command -v unshare >/dev/null 2>&1 || kiv_cannot_run "unshare is missing"
  unshare -n -p -f --mount-proc true 2>/dev/null || kiv_cannot_run "network and PID namespaces are not permitted here"
  exec unshare -n -p -f --mount-proc env KIV_ACCEPTANCE_INSIDE=1 bash "$0" "$@"
fi

for tool in ip ss ffmpeg ffprobe exiftool curl gssdp-discover python3 nsenter setpriv cvlc vlc gmediarender xvfb-run xauth xdotool import openssl mount; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool is missing"
done
/usr/bin/python3 -c 'import mutagen' 2>/dev/null || kiv_cannot_run "python3-mutagen (Debian's python3) is missing"
started=$(kiv_monotonic_ms)

# --- the user: a fresh home, the environment of a desktop-less session ---
home="$(mktemp -d /tmp/kiv-acceptance.XXXXXX)"
# KIV_ACCEPTANCE_KEEP=1 keeps a failed run's home, logs and outputs for a look.
trap '[ "$failed" != 0 ] && [ "${KIV_ACCEPTANCE_KEEP:-}" = 1 ] && echo "kept $home" || rm -rf "$home"' EXIT
failed=0
unset KIV_ROOT XDG_DATA_HOME XDG_CONFIG_HOME DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM TMPDIR
export HOME="$home" KIV_BUILD_DIR="$build" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
root="$HOME/.local/share/kiv"
logs="$root/ProgramData/Dorvane/Logs"
out="$home/out"
mkdir -p "$out"

# The lines of the logs that explain a failure: each log's ERROR and WARN
# lines (the last ten different ones); what an earlier failure showed is not
# shown again.
explain() {
  local log lines
  for log in "$logs"/*.log; do
    [ -s "$log" ] || continue
    lines="$(grep -E '\[(ERROR|WARN)' "$log" | awk '!seen[substr($0, 25)]++' | tail -n 10)"
    [ -n "$lines" ] || continue
    if grep -qxF "$log $(printf '%s' "$lines" | md5sum)" "$out/explained" 2>/dev/null; then
      echo "  --- $(basename "$log"): as above"
      continue
    fi
    echo "$log $(printf '%s' "$lines" | md5sum)" >>"$out/explained"
    echo "  --- $(basename "$log")"
    printf '%s\n' "$lines" | sed 's/^/  /'
  done
}
fail() { # road, step, what went wrong
  echo "FAIL [$1: $2] $3"
  explain
  failed=1
}
finish() {
  echo "acceptance took $(( ($(kiv_monotonic_ms) - started) / 1000 )) s"
  [ "$failed" = 0 ] && echo "acceptance passed"
  exit "$failed"
}
# Polls a command up to $1 tenths of a second.
within() {
  local limit=$1 i=0
  shift
  while [ "$i" -lt "$limit" ]; do
    "$@" && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

# --- the network: this PC on kiv0, a player on play0 in its own namespace ---
ip link set lo up
ip link add kiv0 type veth peer name play0 || kiv_cannot_run "no veth pair in this namespace"
unshare -n sleep 1500 &
player=$!
within 50 sh -c "[ \"\$(readlink /proc/$player/ns/net)\" != \"\$(readlink /proc/self/ns/net)\" ]" ||
  kiv_cannot_run "the player's namespace did not come up"
ip link set play0 netns "$player"
ip addr add 10.77.0.1/24 dev kiv0
ip link set kiv0 up
ip route add default via 10.77.0.2 dev kiv0
on_player() { nsenter -t "$player" -n "$@"; }
on_player ip link set lo up
on_player ip addr add 10.77.0.2/24 dev play0
on_player ip link set play0 up
on_player ip route add default via 10.77.0.1 dev play0

# Each check of a road, timed: the road's log says where its time goes.
run() {
  local begun=$(kiv_monotonic_ms) rc
  "$@"
  rc=$?
  echo "time [$road] $*: $(( ($(kiv_monotonic_ms) - begun) / 1000 )) s"
  return "$rc"
}

# The README's stop of the First steps' system, and nothing left of it.
stop_system() {
  echo "stop: $stop_line"
  bash -c "$stop_line" >"$out/stop.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/stop.out")"
  check_stopped
}

# --- the roads: each a list of checks ---
road_library() {
  run check_first_steps
  run check_vekcall
  run check_vekcall_named
  run check_refusals_and_digest
  run check_search_errors
  run check_library_facts
  run check_video_thumbnails
  run check_other_user
  run check_impostor_directory
  run check_mapped_impostor_directory
  run check_file_access
  run check_system_files_not_served
  run check_bus_within_host direct
  run check_second_system
  run check_single_instance_is_the_users
  run check_host_maps_ffmpeg_and_curl_on_demand
  stop_system
  run check_damaged_store
  run check_dlna_name_follows_account
  # Nothing of the road, the stops included, is an error.
  run check_no_error_lines
  run check_owner_only
}
road_dlna() {
  run check_player
  run check_dlna_tree
  run check_dlna_urls_answer
  run check_dlna_bitrates
  run check_dlna_event_callbacks
  run check_dlna_sound_facts
  run check_dlna_substring_search
  run check_dlna_follows_changes
  run check_dlna_photos_listed_again
  run check_dlna_photo_upright
  run check_dlna_kept_connection
  run check_dlna_odd_characters
  run check_dms_events
  run check_dlna_pages_are_slices
  run check_shipped_widget
  stop_system
  run check_no_error_lines
}
# Real players and renderers on the server.
road_players() {
  run check_dlna_playback
  run check_renderer_plays
  run check_vlc_discovers_and_plays
  run check_dlna_formats
  run check_dlna_content_features
  run check_player_quirks
  stop_system
  run check_no_error_lines
}
road_streams() {
  run check_streams
  run check_vekcall_named_streams
  run check_stream_urls_of_a_search
  run check_rtsp_streams
  run check_rtsp_plays_to_end
  run check_parallel_ranges
  run check_hundred_parallel_ranges
  run check_transcoded_reconnects
  run check_four_players
  run check_hls_segments
  stop_system
  run check_no_error_lines
}
road_rude() {
  run check_dlna_bad_input
  run check_engine_death
  run check_impatient_players
  run check_dlna_parallel_browse
  run check_dlna_slow_peers
  run check_dlna_rude_bodies
  stop_system
  run check_no_error_lines
  # A killed module host logs errors of its own: these come after the check.
  run check_resumes_cut_run
  run check_killed_module_host
  run check_session_url_after_host_restart
  run check_killed_widget_runtime
  run check_killed_launcher
}
# Restarts, with requests between modules by socket, as between processes.
road_restarts() {
  stop_system
  export KIV_VEK_DIRECT=0
  run check_finds_what_came_while_stopped
  run check_follows_folders_after_restart
  run check_dlna_browse_at_start
  run check_bus_within_host socket
  unset KIV_VEK_DIRECT
  run check_dlna_urls_after_restarts
  run check_vlc_at_start
  run check_no_error_lines
  # It removes the installation and the data folder: the road's last check.
  run check_cleaner_stops_everything
}
road_desktop() {
  run check_control_panel
  stop_system
  run check_no_error_lines
  # The webcam and the web page log errors of the capture layer of their own.
  run check_tv_road
}
# New users' first runs, each on a home of its own: no First steps before.
road_first_run() {
  run check_first_run_wizard
  run check_first_run_desktop
  run check_first_run_notices
}
# Many viewers at once, from one player address: each keeps its stream.
road_sharing() {
  run check_player_moves_on
  run check_two_transcodes_one_address
  run check_renderer_fetches_next_track
  run check_slow_reader_kept
  run check_rtsp_played_again
  stop_system
  run check_no_error_lines
}
# Seeks, ranges ahead and first pictures of transcoded streams and HLS.
road_seeking() {
  run check_seek_to_middle
  run check_mpv_starts_short_clip
  run check_hls_first_picture
  run check_broken_videos
  stop_system
  run check_no_error_lines
}
road_live_tv() { run check_live_tv; }
road_tv_wizard() { run check_tv_wizard; }
road_recording() { run check_tv_recording_road; }
road_recorder() { run check_recorder_road; }

case "$road" in
  library | dlna | players | streams | sharing | seeking | rude | restarts | desktop) steps=1 ;;
  first-run | live-tv | tv-wizard | recording | recorder) steps=0 ;;
  *) echo "acceptance.sh: no road '$road'"; exit 2 ;;
esac
. "$here/checks.sh"
# Checks of a topic of their own, each in a file of its own.
for topic in "$here"/checks_*.sh; do
  [ -f "$topic" ] && . "$topic"
done
. "$here/make_media.sh"

if [ "$steps" = 1 ]; then
  # --- the user's media ---
  make_media "$HOME" >"$out/media.log" 2>&1 || { echo "FAIL [media] could not make the media:"; tail -n 20 "$out/media.log"; exit 1; }
  if [ "$road" = seeking ]; then
    make_seeking_media "$HOME" >>"$out/media.log" 2>&1 || { echo "FAIL [media] could not make the seeking media:"; tail -n 20 "$out/media.log"; exit 1; }
  fi
  # --- the README's First steps ---
  python3 "$here/first_steps.py" "$src/README.md" "$build" "$out/steps.sh" || { fail "first steps" "README" "its First steps cannot be read"; finish; }
  read -r start_line <"$out/steps.start"
  read -r stop_line <"$out/steps.stop"
  cd "$src"
  # The start line is scripts/start.sh: its install and build are done; the rest is launch.sh.
  bash "$src/scripts/launch.sh" >"$home/start.out" 2>&1 &
  launcher=$!
  echo "start: $start_line (as scripts/launch.sh, pid $launcher)"
  timeout 240 bash "$out/steps.sh" "$out" >"$out/steps.log" 2>&1
  steps_rc=$?
  cat "$out/steps.log"
  [ "$steps_rc" = 0 ] || fail "first steps" "$(tail -n 1 "$out/steps.log")" "the steps ended with $steps_rc"
  echo "time [$road] the First steps: $(( ($(kiv_monotonic_ms) - started) / 1000 )) s"
else
  cd "$src"
fi
"road_${road//-/_}"
finish
