#!/bin/sh
# Runs a test program's ProcHidden tests with /proc/stat and /proc/meminfo
# reading empty (bind-mounted over by /dev/null in a private mount namespace),
# as a /proc that cannot be read. Exits 77 (skipped) where that cannot be made.
program="$1"
unshare -m true 2>/dev/null || { echo "no private mount namespace here (needs root)"; exit 77; }
exec unshare -m sh -c '
  mount --bind /dev/null /proc/stat && mount --bind /dev/null /proc/meminfo || exit 77
  KIV_PROC_HIDDEN=1 exec "$0" --gtest_filter="ProcHidden*"' "$program"
