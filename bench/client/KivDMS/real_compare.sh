#!/usr/bin/env bash
# The media server on the real road against minidlna (and gerbera when it is
# installed), on the benchmark's tree (a): 2,000 tagged MP3 and 1,200 JPEG
# (a folder of 200, a folder of 1,000), then on tree (b): 20,000 MP3 and
# 3,000 JPEG (a folder of 2,000, a folder of 1,000), each made into the run's
# temp home; each tree's servers run only during its own rounds.
# Kiv is started the README's way with the library made over the bus as
# First steps makes it; minidlna runs as a user runs it (minidlnad -d -R -f
# CONF, inotify=no); gerbera with its packaged defaults and the two folders
# added. Every server is bound to 10.78.0.1 on a veth pair, the player is in
# a network namespace of its own at the other end (dlna_rounds.py: the
# photo container of 1,200 and the 1,000-picture folder in pages of 200,
# first visit and repeated, read whole and parsed; a breadth-first walk of
# the whole tree; each server's CPU over its round).
# Five interleaved rounds; prints each round and, per figure, the median of
# the per-round ratios Kiv/peer with its range.
#
# One command, from the source tree:
#   bash bench/client/KivDMS/real_compare.sh [BUILD_DIR] [ROUNDS] [TREES]
# TREES: "a b" (the default), "a" or "b". KIV_BENCH_GERBERA=0 leaves gerbera out.
# KIV_BENCH_KEEP=1 keeps the temp home and its logs.
# KIV_BENCH_KEEP_LISTINGS=1 leaves Kiv's kept listings in place between
# rounds: every visit is then answered without the library, which shows
# how fast the media server and the UPnP stack alone can be.
set -u
src="$(cd "$(dirname "$0")/../../.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
rounds="${2:-5}"
trees="${3:-a b}"
here="$src/bench/client/KivDMS"
. "$src/tests/support/ci_skip.sh"

if [ "${KIV_BENCH_INSIDE:-}" != 1 ]; then
  command -v unshare >/dev/null 2>&1 || kiv_cannot_run "unshare is missing"
  unshare -n -p -f --mount-proc true 2>/dev/null || kiv_cannot_run "network and PID namespaces are not permitted here"
  exec unshare -n -p -f --mount-proc env KIV_BENCH_INSIDE=1 bash "$0" "$build" "$rounds" "$trees"
fi
for tool in ip ffmpeg nsenter minidlnad; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool is missing"
done
/usr/bin/python3 -c 'import gi; gi.require_version("GUPnP", "1.6"); gi.require_version("GUPnPAV", "1.0")' 2>/dev/null ||
  kiv_cannot_run "GUPnP's introspection data (gir1.2-gupnp-1.6, gir1.2-gupnp-av-1.0) is missing"

. "$src/bench/support/trees.sh"
. "$src/bench/support/kiv_system.sh"
home="$(mktemp -d /tmp/kiv-realbench.XXXXXX)"
cleanup() {
  kiv_stop
  for pid in ${dlna:-} ${gerbera:-} ${player:-}; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  [ "${KIV_BENCH_KEEP:-}" = 1 ] && echo "kept $home" || rm -rf "$home"
}
trap cleanup EXIT

# --- the network: the servers on kiv0, the player on play0 in its own namespace ---
. "$src/bench/support/veth_pair.sh"
bench_player_netns kiv0 play0 || kiv_cannot_run "no veth pair in this namespace"

# One tree's rounds: Kiv, the README's way, and the peers on the same files.
run_tree() {
  local tree=$1 lib="$home/tree-$1" photos folder rc
  case "$tree" in
    a) photos=1200 folder=1000 ;;
    b) photos=3000 folder=1000 ;;
    *) echo "no tree ($tree)"; return 1 ;;
  esac
  echo "=== tree ($tree): containers of $photos and $folder pictures ==="
  bench_tree "$lib" "$tree" || return 1

  # --- Kiv, the README's way ---
  mkdir -p "$home/kiv-$tree"
  kiv_fresh_home "$home/kiv-$tree"
  kiv_start || return 1
  kiv_first_steps "$lib/Music:audio" "$lib/Pictures:photo" || return 1
  kiv_index || return 1
  song="$(vekcall KivMediaV2 SearchMedia '["anna", "mediaType=audio", "title", "", "title", 0, 1]' |
    python3 -c 'import json, sys; a = json.load(sys.stdin)["answer"][4][0]; print(a[0])')"
  [ -n "$song" ] || { echo "no song in Kiv's library"; return 1; }
  # A change in the library ends the listings Kiv keeps: each of its rounds
  # then starts with a first visit. The song's title changes each round (a
  # write of the title it already has changes nothing, and the listings stay;
  # each tree's song starts with the title its tree gave it).
  rm -f "$home/forget.toggle"
  cat >"$home/forget.sh" <<FORGET
#!/usr/bin/env bash
if [ -e "$home/forget.toggle" ]; then rm "$home/forget.toggle"; title="Song 0"; else touch "$home/forget.toggle"; title="Song 0 again"; fi
nsenter -t $$ -n '$build/bin/vekcall' KivMediaV2 SetMediaAttributes "[\"anna\", [\"$song\"], [[\"title\", \"\$title\"]]]"
FORGET
  local forget="bash '$home/forget.sh'"
  [ "${KIV_BENCH_KEEP_LISTINGS:-}" = 1 ] && forget=true
  local servers=("Kiv=$kiv_launcher")

  # --- minidlna on the same files, as a user runs it ---
  local conf="$home/dlna-$tree"
  mkdir -p "$conf/db" "$conf/log"
  cat >"$conf/minidlna.conf" <<CONF
media_dir=A,$lib/Music
media_dir=P,$lib/Pictures
db_dir=$conf/db
log_dir=$conf/log
port=8201
network_interface=kiv0
friendly_name=minidlna
inotify=no
CONF
  minidlnad -d -R -f "$conf/minidlna.conf" -P "$conf/minidlna.pid" >"$conf/out.txt" 2>&1 &
  dlna=$!
  servers+=("minidlna=$dlna")

  # --- gerbera, when installed: its defaults, the same two folders ---
  if [ "${KIV_BENCH_GERBERA:-1}" = 1 ] && command -v gerbera >/dev/null 2>&1; then
    mkdir -p "$home/gerbera-$tree"
    gerbera -m "$home/gerbera-$tree" -f gerbera -e kiv0 -p 49494 -a "$lib/Music" -a "$lib/Pictures" \
      >"$home/gerbera-$tree/out.txt" 2>&1 &
    gerbera=$!
    servers+=("gerbera=$gerbera")
  else
    echo "gerbera is left out or not installed: Kiv against minidlna only"
  fi

  echo "load: $(uptime)"
  on_player env KIV_BENCH_PHOTOS=$photos KIV_BENCH_FOLDER=$folder \
    /usr/bin/python3 "$here/dlna_rounds.py" play0 "$rounds" "$forget" "${servers[@]}"
  rc=$?
  echo "load: $(uptime)"
  kiv_stop
  for pid in ${dlna:-} ${gerbera:-}; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  dlna= gerbera=
  return $rc
}

status=0
for tree in $trees; do
  run_tree "$tree" || status=1
done
exit $status
