#!/usr/bin/env bash
# The media server on the real road against minidlna: Kiv started the
# README's way (scripts/launch.sh, then the First steps' account, folders
# and indexing over the bus), minidlna indexing the same files, both in one
# private network namespace (10.78.0.1 on a veth pair), a player on the
# other end in a second one. The files: the acceptance suite's media and a
# folder of 1,200 pictures. Five rounds, interleaved, each one timing from
# the player (dlna_rounds.py, GNOME's UPnP stack):
#   - the listing of the 1,200-picture container in pages of 200, each of
#     Kiv's listings starting more than 10 s after its last request (Kiv
#     keeps a listing until the library announces a write; it kept one 10 s
#     before, and the pause stays so that the rounds stay comparable);
#   - the same listing over one HTTP/1.1 connection, as a player whose HTTP
#     client keeps connections asks (minidlna closes each; Kiv keeps it);
#   - a breadth-first walk of the whole tree, every container paged by 200
#     and every answer parsed by GUPnP-AV's DIDL-Lite parser.
# Prints each round and the median ratio Kiv/minidlna of each (goal for
# the listings: Kiv at most half of minidlna's time; the walk is timed, Kiv's
# tree being the larger).
# Usage: real_compare.sh SOURCE_DIR BUILD_DIR
set -u
src="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
here="$src/bench/client/KivDMS"
. "$src/tests/support/ci_skip.sh"

if [ "${KIV_BENCH_INSIDE:-}" != 1 ]; then
  command -v unshare >/dev/null 2>&1 || kiv_cannot_run "unshare is missing"
  unshare -n -p -f --mount-proc true 2>/dev/null || kiv_cannot_run "network and PID namespaces are not permitted here"
  exec unshare -n -p -f --mount-proc env KIV_BENCH_INSIDE=1 bash "$0" "$@"
fi
for tool in ip ffmpeg nsenter minidlnad; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool is missing"
done
/usr/bin/python3 -c 'import gi; gi.require_version("GUPnP", "1.6"); gi.require_version("GUPnPAV", "1.0")' 2>/dev/null ||
  kiv_cannot_run "GUPnP's introspection data (gir1.2-gupnp-1.6, gir1.2-gupnp-av-1.0) is missing"

home="$(mktemp -d /tmp/kiv-realbench.XXXXXX)"
unset KIV_ROOT XDG_DATA_HOME XDG_CONFIG_HOME DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM TMPDIR
export HOME="$home" KIV_BUILD_DIR="$build" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
vekcall() { "$build/bin/vekcall" "$@"; }
cleanup() {
  "$build/bin/KivLauncher" --stop >/dev/null 2>&1
  [ -n "${dlna:-}" ] && kill "$dlna" 2>/dev/null
  [ -n "${player:-}" ] && kill "$player" 2>/dev/null
  wait 2>/dev/null
  [ "${KIV_BENCH_KEEP:-}" = 1 ] && echo "kept $home" || rm -rf "$home"
}
trap cleanup EXIT

# --- the network: the servers on kiv0, the player on play0 in its own namespace ---
. "$(dirname "$0")/../../support/veth_pair.sh"
bench_player_netns kiv0 play0 || kiv_cannot_run "no veth pair in this namespace"

# --- the files ---
. "$src/tests/acceptance/make_media.sh"
make_media "$HOME" >"$home/media.log" 2>&1 || { echo "could not make the media:"; tail -n 20 "$home/media.log"; exit 1; }
mkdir -p "$HOME/Pictures/Many"
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 1200 "$HOME/Pictures/Many/pic%04d.jpg" ||
  { echo "could not make the pictures"; exit 1; }

# --- Kiv, the README's way ---
(cd "$src" && bash scripts/launch.sh >"$home/launch.out" 2>&1) &
ready=""
for _ in $(seq 1 1200); do
  vekcall KivMediaV2 IsReady 2>/dev/null | grep -q '"code":0,' && { ready=1; break; }
  sleep 0.1
done
[ -n "$ready" ] || { echo "Kiv's library did not answer within 120 s"; cat "$home/launch.out"; exit 1; }
vekcall KivMediaV2 AddUserAccount '["anna", "change me"]' >/dev/null
for kind in Music:audio Videos:video Pictures:photo; do
  vekcall KivMediaV2 AddRootFolder "[\"anna\", \"$HOME/${kind%%:*}\", \"${kind#*:}\"]" >/dev/null
done
vekcall KivMediaV2 StartIndexing >/dev/null
indexed=""
for _ in $(seq 1 600); do
  vekcall KivMediaV2 GetIndexingState | grep -q '"DONE"' && { indexed=1; break; }
  sleep 1
done
[ -n "$indexed" ] || { echo "Kiv did not index within 600 s"; exit 1; }

# --- minidlna on the same files ---
mkdir -p "$home/dlna/db" "$home/dlna/log"
cat >"$home/dlna/minidlna.conf" <<CONF
media_dir=A,$HOME/Music
media_dir=V,$HOME/Videos
media_dir=P,$HOME/Pictures
db_dir=$home/dlna/db
log_dir=$home/dlna/log
port=8201
network_interface=kiv0
friendly_name=peer
inotify=no
notify_interval=900
CONF
minidlnad -f "$home/dlna/minidlna.conf" -P "$home/dlna/minidlna.pid" -d >"$home/dlna/out.txt" 2>&1 &
dlna=$!

on_player /usr/bin/python3 "$here/dlna_rounds.py" play0 1200 5
