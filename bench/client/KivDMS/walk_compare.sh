#!/usr/bin/env bash
# Two builds' Browse answers to the same player, compared answer by answer:
# the benchmark's tree (a) indexed once (by NEW_BUILD), then Kiv started on
# that same home by OLD_BUILD and by NEW_BUILD in turn, each walked whole
# twice by a player in a second network namespace (walk_dump.py: a first
# visit of every container after the start, then again). walk_diff.py
# compares the walks: the same requests, counts and entries, and where
# those agree the DIDL-Lite byte for byte.
#
#   bash bench/client/KivDMS/walk_compare.sh OLD_BUILD NEW_BUILD
# KIV_BENCH_KEEP=1 keeps the temp home, its logs and both walks.
set -u
src="$(cd "$(dirname "$0")/../../.." && pwd)"
old="$(cd "$1" && pwd)"
new="$(cd "$2" && pwd)"
here="$src/bench/client/KivDMS"
. "$src/tests/support/ci_skip.sh"

if [ "${KIV_BENCH_INSIDE:-}" != 1 ]; then
  command -v unshare >/dev/null 2>&1 || kiv_cannot_run "unshare is missing"
  unshare -n -p -f --mount-proc true 2>/dev/null || kiv_cannot_run "network and PID namespaces are not permitted here"
  exec unshare -n -p -f --mount-proc env KIV_BENCH_INSIDE=1 bash "$0" "$old" "$new"
fi
for tool in ip ffmpeg nsenter; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool is missing"
done
/usr/bin/python3 -c 'import gi; gi.require_version("GUPnP", "1.6"); gi.require_version("GUPnPAV", "1.0")' 2>/dev/null ||
  kiv_cannot_run "GUPnP's introspection data (gir1.2-gupnp-1.6, gir1.2-gupnp-av-1.0) is missing"

. "$src/bench/support/kiv_system.sh"
home="$(mktemp -d /tmp/kiv-walkcompare.XXXXXX)"
lib="$home/lib"
cleanup() {
  kiv_stop
  [ -n "${player:-}" ] && kill "$player" 2>/dev/null
  wait 2>/dev/null
  [ "${KIV_BENCH_KEEP:-}" = 1 ] && echo "kept $home" || rm -rf "$home"
}
trap cleanup EXIT

. "$src/bench/support/veth_pair.sh"
bench_player_netns kiv0 play0 || kiv_cannot_run "no veth pair in this namespace"
. "$src/bench/support/trees.sh"
bench_tree "$lib" a || exit 1

build="$new"
mkdir -p "$home/kiv"
kiv_fresh_home "$home/kiv"
kiv_start || exit 1
kiv_first_steps "$lib/Music:audio" "$lib/Pictures:photo" || exit 1
kiv_index || exit 1
kiv_stop

for side in old new; do
  build="${!side}"
  export KIV_BUILD_DIR="$build"
  kiv_start || exit 1
  echo "$side ($build):"
  on_player /usr/bin/python3 "$here/walk_dump.py" play0 "$home/$side.json" || exit 1
  kiv_stop
done
/usr/bin/python3 "$here/walk_diff.py" "$home/old.json" "$home/new.json"
