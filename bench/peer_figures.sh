#!/usr/bin/env bash
# Every figure that sets Kiv against its peers, in one run: the media server
# against minidlna on the real road (client/KivDMS/real_compare.sh), the
# first indexing of the trees (client/KivMedia/indexing/index_compare.sh)
# and a file sent from disk against lighttpd
# (client/KivStreamerProxy/file_download_bench.sh), one after the other so
# that none disturbs another. Each script's own output goes to its log; at
# the end every figure is printed together, each with the median of its
# per-round ratios, their range and its goal, under the tree and the peer
# it was measured on, with the machine's load before and after each script.
#
# One command, from the source tree:
#   bash bench/peer_figures.sh [BUILD_DIR] [ROUNDS] [TREES] [RANGES]
# ROUNDS 5, TREES "a b", RANGES (1 MiB ranges per round) 200 by default.
# KIV_BENCH_LOGS=DIR keeps the scripts' logs there (else a temp folder that
# goes at the end); the scripts' own variables (KIV_BENCH_LIBRARY,
# KIV_BENCH_GERBERA, KIV_BENCH_KEEP) pass through.
set -u
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
rounds="${2:-5}"
trees="${3:-a b}"
ranges="${4:-200}"
logs="${KIV_BENCH_LOGS:-}"
if [ -n "$logs" ]; then
  mkdir -p "$logs" || exit 1
else
  logs="$(mktemp -d /tmp/kiv-peer-figures.XXXXXX)"
  trap 'rm -rf "$logs"' EXIT
fi

# name log script args...: runs one script; its summary lines are kept.
failed=0
measure() {
  local name=$1 log="$logs/$2"
  shift 2
  echo "--- $name: $*" >&2
  bash "$@" >"$log" 2>&1
  local status=$?
  [ "$status" = 0 ] || { failed=1; echo "$name ended with status $status (log: $log)" >&2; tail -n 5 "$log" >&2; }
}
measure "media server on the real road" real_compare.log "$src/bench/client/KivDMS/real_compare.sh" "$build" "$rounds" "$trees"
measure "first indexing" index_compare.log "$src/bench/client/KivMedia/indexing/index_compare.sh" "$build" "$trees" "$rounds"
measure "a 1 GiB file from disk" file_download.log "$src/bench/client/KivStreamerProxy/file_download_bench.sh" "$build" "$rounds" "$ranges"

# The figures of a log: its summary lines ("...: Kiv ..., PEER ..., ratio R
# (LOW-HIGH over N rounds)"), each under the section that names its tree and
# peer, and the load lines.
figures() { # title log
  echo "== $1"
  awk '
    /^=== tree \(/ { section = $0; sub(/^=== /, "", section); sub(/: .*$/, "", section); peer = ""; next }
    /^--- Kiv \/ / { peer = $0; sub(/^--- /, "", peer); sub(/, median.*$/, "", peer); next }
    /^load:/ { print "  " $0; next }
    /: Kiv .*, ratio [0-9.]+ \([0-9.]+-[0-9.]+ over [0-9]+ rounds\)/ {
      where = section
      if (peer != "") where = where (where != "" ? ", " : "") peer
      print "  " (where != "" ? "[" where "] " : "") $0
    }
    /: no rounds measured/ { print "  " $0 }
  ' "$2"
}
echo "Kiv against its peers: medians of per-round ratios (range), $rounds interleaved rounds"
figures "media server on the real road (bench/client/KivDMS/real_compare.sh)" "$logs/real_compare.log"
figures "first indexing (bench/client/KivMedia/indexing/index_compare.sh)" "$logs/index_compare.log"
figures "a 1 GiB file from disk, $ranges ranges of 1 MiB a round (bench/client/KivStreamerProxy/file_download_bench.sh)" \
  "$logs/file_download.log"
[ -n "${KIV_BENCH_LOGS:-}" ] && echo "logs: $logs"
exit "$failed"
