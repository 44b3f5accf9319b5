#!/usr/bin/env bash
# A DLNA player's whole-tree walk with requests between the module host's
# modules by direct hand-over against the same walk with them on the socket
# (KIV_VEK_DIRECT=0). Kiv is started the README's way on a library of the
# shared benchmark trees (made by MAKER: 2,000 songs, 1,200 pictures) and
# indexed once; then five rounds, each starting Kiv once per way (the order
# alternating), a first walk to warm it and a second one measured: its time
# and the CPU time (user and system) of every process of Kiv. A player in a
# second network namespace walks with GUPnP (bus_walk.py). Prints each round,
# then the median of the per-round ratios direct/socket with their range.
# Usage: bus_paths_walk.sh SOURCE_DIR BUILD_DIR MAKER
set -u
src="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
maker="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
here="$src/bench/client/KivDMS"
. "$src/tests/support/ci_skip.sh"

if [ "${KIV_BENCH_INSIDE:-}" != 1 ]; then
  command -v unshare >/dev/null 2>&1 || kiv_cannot_run "unshare is missing"
  unshare -n -p -f --mount-proc true 2>/dev/null || kiv_cannot_run "network and PID namespaces are not permitted here"
  exec unshare -n -p -f --mount-proc env KIV_BENCH_INSIDE=1 bash "$0" "$@"
fi
/usr/bin/python3 -c 'import gi; gi.require_version("GUPnP", "1.6"); gi.require_version("GUPnPAV", "1.0")' 2>/dev/null ||
  kiv_cannot_run "GUPnP's introspection data (gir1.2-gupnp-1.6, gir1.2-gupnp-av-1.0) is missing"

home="$(mktemp -d /tmp/kiv-buswalk.XXXXXX)"
unset KIV_ROOT XDG_DATA_HOME XDG_CONFIG_HOME DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM TMPDIR KIV_VEK_DIRECT
export HOME="$home" KIV_BUILD_DIR="$build" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
root="$HOME/.local/share/kiv"
vekcall() { timeout 60 "$build/bin/vekcall" "$@"; }
stop_kiv() {
  "$build/bin/KivLauncher" --stop >/dev/null 2>&1
  for _ in $(seq 1 300); do [ -z "$(kiv_processes)" ] && return 0; sleep 0.1; done
}
cleanup() {
  stop_kiv
  [ -n "${player:-}" ] && kill "$player" 2>/dev/null
  wait 2>/dev/null
  [ "${KIV_BENCH_KEEP:-}" = 1 ] && echo "kept $home" || rm -rf "$home"
}
trap cleanup EXIT
kiv_processes() {
  local pid
  for pid in $(ls /proc | grep '^[0-9]*$'); do
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in "$build/bin/"*) ;; *) continue ;; esac
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "KIV_ROOT=$root" && echo "$pid"
  done
}
# User and system CPU of Kiv's processes, in clock ticks.
kiv_cpu() {
  local pid sum=0 t
  for pid in $(kiv_processes); do
    t="$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null)" && sum=$((sum + t))
  done
  echo "$sum"
}
start_kiv() { # the way: 1 direct, 0 socket
  (cd "$src" && KIV_VEK_DIRECT=$1 bash scripts/launch.sh >>"$home/launch.out" 2>&1) &
  for _ in $(seq 1 1200); do
    vekcall KivMediaV2 IsReady 2>/dev/null | grep -q '"code":0,' && return 0
    sleep 0.1
  done
  echo "Kiv's library did not answer within 120 s"
  exit 1
}

. "$src/bench/support/veth_pair.sh"
bench_player_netns kiv0 play0 || kiv_cannot_run "no veth pair in this namespace"
python3 "$maker" "$HOME/library" 2000 200 1000 >"$home/maker.log" 2>&1 || { echo "the library was not made"; exit 1; }

start_kiv 1
vekcall KivMediaV2 AddUserAccount '["anna", "change me"]' >/dev/null
vekcall KivMediaV2 AddRootFolder "[\"anna\", \"$HOME/library/Music\", \"audio\"]" >/dev/null
vekcall KivMediaV2 AddRootFolder "[\"anna\", \"$HOME/library/Pictures\", \"photo\"]" >/dev/null
vekcall KivMediaV2 StartIndexing >/dev/null
for _ in $(seq 1 600); do
  vekcall KivMediaV2 GetIndexingState | grep -q '"DONE"' && break
  sleep 1
done
stop_kiv

declare -A seconds cpu
ways=(direct socket)
for round in 1 2 3 4 5; do
  order=("${ways[@]}")
  [ $((round % 2)) = 0 ] && order=(socket direct)
  for way in "${order[@]}"; do
    start_kiv "$([ "$way" = direct ] && echo 1 || echo 0)"
    # The first walk warms; the CPU is taken around the second. A player
    # whose UPnP stack drew a port in use starts again (at most twice).
    for try in 1 2 3; do
      on_player /usr/bin/python3 "$here/bus_walk.py" play0 1 >"$home/warm.txt" 2>&1 && break
      grep -q "Address already in use" "$home/warm.txt" && [ "$try" -lt 3 ] ||
        { echo "the warming walk failed: $(cat "$home/warm.txt")"; exit 1; }
    done
    for try in 1 2 3; do
      before=$(kiv_cpu)
      walked="$(on_player /usr/bin/python3 "$here/bus_walk.py" play0 1 2>&1)" && break
      case "$walked" in *"Address already in use"*) [ "$try" -lt 3 ] && continue ;; esac
      echo "the walk failed: $walked"
      exit 1
    done
    after=$(kiv_cpu)
    seconds[$way,$round]="$(echo "$walked" | awk '{ print $3 }')"
    cpu[$way,$round]="$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }')"
    echo "round $round $way: walk $walked (containers, items, s); Kiv's CPU ${cpu[$way,$round]} s"
    stop_kiv
  done
done
python3 - "$(declare -p seconds cpu)" <<'PY'
import re, statistics, sys
pairs = dict(re.findall(r'\[([a-z]+,[0-9])\]="([0-9.]+)"', sys.argv[1].split("declare -A cpu")[0]))
cpus = dict(re.findall(r'\[([a-z]+,[0-9])\]="([0-9.]+)"', sys.argv[1].split("declare -A cpu")[1]))
for name, table in (("walk time", pairs), ("Kiv's CPU during the walk", cpus)):
    ratios = [float(table["direct,%d" % r]) / float(table["socket,%d" % r]) for r in range(1, 6)
              if float(table["socket,%d" % r]) > 0]
    if ratios:
        print("%s: direct/socket median %.2f (range %.2f-%.2f)" % (name, statistics.median(ratios), min(ratios), max(ratios)))
PY
