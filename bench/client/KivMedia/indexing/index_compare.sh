#!/usr/bin/env bash
# The first indexing of the benchmark's trees (a) and (b) by Kiv and by
# minidlna, in interleaved turns, each on a fresh home and database.
# Kiv is started the README's way (scripts/launch.sh), gets the account and
# one root folder per kind over the bus as First steps does, and is timed
# from StartIndexing until GetIndexingState says DONE; minidlna runs as a
# user runs it (minidlnad -d -R -f CONF, inotify=no, bound to the veth of
# this network namespace) and is timed from its start until its log says
# its scan is finished (see scanned below). Per turn: the time, the CPU of
# the server's whole process tree (user + system) over the run, and the
# peak of the tree's summed RSS, sampled every 50 ms.
# Prints each turn and, per figure, the median of the per-round ratios
# Kiv/minidlna with its range (goals: time <= 0.5, peak RSS <= 2.0).
#
# One command, from the source tree:
#   bash bench/client/KivMedia/indexing/index_compare.sh [BUILD_DIR] [TREES] [ROUNDS]
# TREES "a b" by default, ROUNDS 5. KIV_BENCH_KEEP=1 keeps the temp home.
set -u
src="$(cd "$(dirname "$0")/../../../.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
trees="${2:-a b}"
rounds="${3:-5}"
. "$src/tests/support/ci_skip.sh"
if [ "${KIV_BENCH_INSIDE:-}" != 1 ]; then
  unshare -n -p -f --mount-proc true 2>/dev/null || kiv_cannot_run "network and PID namespaces are not permitted here"
  exec unshare -n -p -f --mount-proc env KIV_BENCH_INSIDE=1 bash "$0" "$build" "$trees" "$rounds"
fi
for tool in ip minidlnad python3 ffmpeg; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool is missing"
done
. "$src/bench/support/veth_pair.sh"
. "$src/bench/support/trees.sh"
. "$src/bench/support/kiv_system.sh"
bench_veth_pair
proctree="$src/bench/support/proctree.py"
work="$(mktemp -d /tmp/kiv-index-bench.XXXXXX)"
cleanup() {
  kiv_stop
  [ -n "${dlna:-}" ] && kill "$dlna" 2>/dev/null
  [ -n "${sampler:-}" ] && kill "$sampler" 2>/dev/null
  wait 2>/dev/null
  [ "${KIV_BENCH_KEEP:-}" = 1 ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a - b }'; }

# The peak sampler on a tree: peak_start PID, then peak_end stops it (in this
# shell, which waits for it to write) and leaves its figure (MB) in $work/peak.
peak_start() { python3 "$proctree" peak "$1" >"$work/peak" & sampler=$!; sleep 0.5; }
peak_end() { kill "$sampler"; wait "$sampler" 2>/dev/null; sampler=; }

kiv_turn() { # tree-dir turn -> "seconds cpu-seconds peak-MB"
  local dir="$work/kiv-$2" t0 t1 c0 c1
  mkdir -p "$dir"
  (
    kiv_fresh_home "$dir"
    kiv_start >&2 || exit 1
    kiv_first_steps "$1/Music:audio" "$1/Pictures:photo" >&2 || exit 1
    sleep 3 # the system settles after its start and the calls
    peak_start "$kiv_launcher"
    c0=$(python3 "$proctree" cpu "$kiv_launcher")
    t0=$(now)
    kiv_index >&2 || exit 1
    t1=$(now)
    c1=$(python3 "$proctree" cpu "$kiv_launcher")
    peak_end
    echo "$(minus "$t1" "$t0") $(minus "$c1" "$c0") $(cat "$work/peak")"
    kiv_stop
  )
}

# minidlna's log marks the end of its scan: "Scanning DIR finished" for
# each folder where its version says so, else (Debian's 1.3.0) "Initial
# file scan completed" once, after the folders and playlists.
scanned() { # dir
  local log
  log="$(cat "$1/out.txt" "$1/log/"* 2>/dev/null)"
  [ "$(grep -c 'Scanning .* finished' <<<"$log")" -ge 2 ] || grep -q 'Initial file scan completed' <<<"$log"
}

dlna_turn() { # tree-dir turn -> "seconds cpu-seconds peak-MB"
  local dir="$work/dlna-$2" t0 t1 c1 _
  mkdir -p "$dir/db" "$dir/log"
  cat >"$dir/minidlna.conf" <<CONF
media_dir=A,$1/Music
media_dir=P,$1/Pictures
db_dir=$dir/db
log_dir=$dir/log
port=8201
network_interface=kivb0
friendly_name=minidlna
inotify=no
CONF
  t0=$(now)
  minidlnad -d -R -f "$dir/minidlna.conf" -P "$dir/minidlna.pid" >"$dir/out.txt" 2>&1 &
  dlna=$!
  peak_start "$dlna"
  for _ in $(seq 1 36000); do
    scanned "$dir" && break
    sleep 0.05
  done
  t1=$(now)
  c1=$(python3 "$proctree" cpu "$dlna")
  peak_end
  echo "$(minus "$t1" "$t0") $c1 $(cat "$work/peak")"
  kill "$dlna"; wait "$dlna" 2>/dev/null; dlna=
}

echo "load: $(uptime)"
for tree in $trees; do
  bench_tree "$work/tree-$tree" "$tree" || exit 1
  : >"$work/turns-$tree"
  for ((n = 1; n <= rounds; n++)); do
    if [ $((n % 2)) = 1 ]; then
      k=$(kiv_turn "$work/tree-$tree" "$tree$n") || exit 1
      d=$(dlna_turn "$work/tree-$tree" "$tree$n") || exit 1
    else
      d=$(dlna_turn "$work/tree-$tree" "$tree$n") || exit 1
      k=$(kiv_turn "$work/tree-$tree" "$tree$n") || exit 1
    fi
    echo "$k $d" >>"$work/turns-$tree"
    read -r kt kc km dt dc dm <<<"$k $d"
    echo "tree ($tree) round $n: Kiv $kt s, CPU $kc s, peak $km MB; minidlna $dt s, CPU $dc s, peak $dm MB"
  done
  rounds_py="$src/bench/support/rounds.py"
  awk '{ print $1, $4 }' "$work/turns-$tree" | python3 "$rounds_py" "tree ($tree) first indexing, time" s minidlna "<= 0.5"
  awk '{ print $2, $5 }' "$work/turns-$tree" | python3 "$rounds_py" "tree ($tree) CPU" s minidlna
  awk '{ print $3, $6 }' "$work/turns-$tree" | python3 "$rounds_py" "tree ($tree) peak RSS of the process tree" MB minidlna "<= 2.0"
  rm -rf "$work"/kiv-* "$work"/dlna-*
done
echo "load: $(uptime)"
