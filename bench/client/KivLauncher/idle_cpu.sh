#!/usr/bin/env bash
# The CPU an idle system spends: Kiv started the README's way in its own
# network and PID namespace, the whole process tree's user + system time
# over a measured minute after a settle time, first with an empty library
# (the account made, no folder), then after indexing tree (a). Prints the
# seconds of CPU per minute of each (goal <= 0.05 s per minute).
#
# One command, from the source tree:
#   bash bench/client/KivLauncher/idle_cpu.sh [BUILD_DIR] [SECONDS] [SETTLE]
# SECONDS measured (60 by default), after SETTLE seconds of rest (30): the
# start's own work (after the account is made) goes on for up to about 20 s,
# and a measured minute that took in its tail would count start-up as idle.
set -u
src="$(cd "$(dirname "$0")/../../.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
seconds="${2:-60}"
settle="${3:-30}"
. "$src/tests/support/ci_skip.sh"
if [ "${KIV_BENCH_INSIDE:-}" != 1 ]; then
  unshare -n -p -f --mount-proc true 2>/dev/null || kiv_cannot_run "network and PID namespaces are not permitted here"
  exec unshare -n -p -f --mount-proc env KIV_BENCH_INSIDE=1 bash "$0" "$build" "$seconds" "$settle"
fi
. "$src/bench/support/veth_pair.sh"
. "$src/bench/support/trees.sh"
. "$src/bench/support/kiv_system.sh"
bench_veth_pair
proctree="$src/bench/support/proctree.py"
work="$(mktemp -d /tmp/kiv-idle-bench.XXXXXX)"
trap 'kiv_stop; wait 2>/dev/null; [ "${KIV_BENCH_KEEP:-}" = 1 ] && echo "kept $work" || rm -rf "$work"' EXIT

idle() { # what: CPU seconds per minute of the tree over the measured time
  sleep "$settle"
  local c0 c1 procs
  c0=$(python3 "$proctree" cpu "$kiv_launcher")
  sleep "$seconds"
  c1=$(python3 "$proctree" cpu "$kiv_launcher")
  procs=$(python3 -c "import sys; sys.path.insert(0, '$src/bench/support'); import proctree; print(len(proctree.descendants($kiv_launcher)))")
  awk -v a="$c0" -v b="$c1" -v s="$seconds" -v w="$1" -v p="$procs" \
    'BEGIN { printf "idle CPU, %s: %.3f s per minute (%.2f s over %d s, %d processes; goal <= 0.05)\n", w, (b - a) * 60 / s, b - a, s, p }'
}

echo "load: $(uptime)"
mkdir -p "$work/home"
kiv_fresh_home "$work/home"
kiv_start || exit 1
kiv_first_steps || exit 1
idle "an empty library"
bench_tree "$work/tree" a || exit 1
kiv_add_folders "$work/tree/Music:audio" "$work/tree/Pictures:photo" || exit 1
kiv_index || exit 1
idle "after indexing tree (a)"
echo "load: $(uptime)"
