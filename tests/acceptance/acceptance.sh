#!/usr/bin/env bash
# The system as a new user meets it: started the README's way on a fresh
# home, then used from outside with real clients by the README's "First
# steps", command for command, with a DLNA player in a second network
# namespace. It writes no setting, file or folder that the README's road does
# not: only the user's media, made here with ffmpeg, exiftool and mutagen.
# Then a new user's first run the README's setup wizard way, on a second
# fresh home (check_first_run_wizard). Runs in its own network, PID and mount
# namespaces, so that the system's ports, SSDP, every process and the
# certificate that the machine trusts for the web service's stand-in stay
# inside and end with it.
# The live TV road (check_live_tv) starts a system of its own on a home of
# its own and takes minutes of real time (a scan, a recording's minute and
# its playback): it runs as a second test beside this one, in namespaces of
# its own, when ROAD is live-tv.
# Usage: acceptance.sh SOURCE_DIR BUILD_DIR [live-tv]
set -u
src="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
road="${3:-main}"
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

if [ "$road" = live-tv ]; then
  . "$here/checks.sh"
  check_live_tv
  finish
fi

# --- the user's media ---
. "$here/make_media.sh"
make_media "$HOME" >"$out/media.log" 2>&1 || { echo "FAIL [media] could not make the media:"; tail -n 20 "$out/media.log"; exit 1; }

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
. "$here/checks.sh"

check_first_steps
check_vekcall
check_streams
check_rtsp_streams
check_rtsp_plays_to_end
check_refusals_and_digest
check_search_errors
check_library_facts
check_video_thumbnails
check_other_user
check_impostor_directory
check_file_access
check_system_files_not_served
check_no_error_lines
check_player
check_dlna_tree
check_bus_within_host direct
check_dlna_urls_answer
check_dlna_bitrates
check_dlna_bad_input
check_dlna_event_callbacks
check_dlna_playback
check_renderer_plays
check_vlc_discovers_and_plays
check_engine_death
check_second_system
check_host_maps_ffmpeg_and_curl_on_demand
check_parallel_ranges
check_hundred_parallel_ranges
check_impatient_players
check_transcoded_reconnects
check_four_players
check_dlna_formats
check_dlna_content_features
check_dlna_sound_facts
check_dlna_substring_search
check_dlna_follows_changes
check_dlna_photos_listed_again
check_dlna_photo_upright
check_dlna_kept_connection
check_dlna_parallel_browse
check_dlna_slow_peers
check_hls_segments
check_control_panel

# The README's last step.
echo "stop: $stop_line"
bash -c "$stop_line" >"$out/stop.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/stop.out")"
check_stopped
check_dlna_name_follows_account
check_damaged_store
# A part of the road with requests between modules by socket, as between processes.
export KIV_VEK_DIRECT=0
check_follows_folders_after_restart
check_dlna_browse_at_start
check_bus_within_host socket
unset KIV_VEK_DIRECT
check_dlna_urls_after_restarts
check_vlc_at_start
# Nothing of the whole road, the restart and the stops included, is an error.
check_no_error_lines
check_tv_road
# A killed module host logs errors of its own: this road comes after the check.
check_resumes_cut_run
check_killed_module_host
check_killed_launcher
check_owner_only
check_first_run_wizard
check_first_run_desktop
finish
