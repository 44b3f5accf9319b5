# Sourced by the test scripts: a check that cannot run here skips (exit 77)
# outside CI and fails under CI, with its reason either way.
kiv_cannot_run() {
  echo "cannot run: $*"
  case "${CI:-}" in
    ""|false|0) exit 77 ;;
    *) echo "under CI this is a failure"; exit 1 ;;
  esac
}

# Under CI the fuzz runs take a fixed seed, so that a failure seen there
# replays here with the same inputs; elsewhere each run explores anew.
case "${CI:-}" in
  ""|false|0) kiv_fuzz_seed="" ;;
  *) kiv_fuzz_seed="-seed=1" ;;
esac

# Under CI a fuzz run is a bounded regression check with its fixed seed: it
# runs at most 20 seconds (longer runs, for finding faults, are for a
# developer's machine). kiv_fuzz_time SECONDS prints the time to run.
kiv_fuzz_time() {
  case "${CI:-}" in
    ""|false|0) echo "$1" ;;
    *) if [ "$1" -gt 20 ]; then echo 20; else echo "$1"; fi ;;
  esac
}

# Milliseconds on a clock that never jumps (/proc/uptime, 10 ms steps), for
# measuring how long something took: the wall clock can be set while a test
# runs.
kiv_monotonic_ms() {
  read -r kiv_uptime kiv_idle < /proc/uptime
  echo $(( ${kiv_uptime%.*} * 1000 + 1${kiv_uptime#*.} * 10 - 1000 ))
}

# A script's look into a database that the running system writes waits for
# the writer's lock (up to 20 s) instead of failing with "database is locked".
sqlite3() { command sqlite3 -cmd ".timeout 20000" "$@"; }

# The bound of a check on how soon a player gets something: the figure a
# quiet machine must meet, or FACTOR times it while the machine has more
# runnable work than processors (the last minute's load average), as when
# every test runs at once beside other work. kiv_latency_bound_ms MS FACTOR
kiv_latency_bound_ms() {
  local load processors
  read -r load _ < /proc/loadavg
  processors=$(nproc)
  if awk -v l="$load" -v p="$processors" 'BEGIN { exit !(l > p) }'; then
    echo $(( $1 * $2 ))
  else
    echo "$1"
  fi
}
