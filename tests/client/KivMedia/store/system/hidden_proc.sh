#!/bin/sh
# Runs a test program's ProcHidden tests with /proc/stat and /proc/meminfo
# reading empty (bind-mounted over by /dev/null in a private mount namespace),
# as a /proc that cannot be read. Where that cannot be made it skips (77), or
# fails under CI.
. "$(dirname "$0")/../../../../support/ci_skip.sh"
program="$1"
unshare -m true 2>/dev/null || kiv_cannot_run "no private mount namespace here (needs root)"
unshare -m sh -c '
  mount --bind /dev/null /proc/stat && mount --bind /dev/null /proc/meminfo || exit 77
  KIV_PROC_HIDDEN=1 exec "$0" --gtest_filter="ProcHidden*"' "$program"
status=$?
[ $status -eq 77 ] && kiv_cannot_run "/proc/stat and /proc/meminfo cannot be covered here"
exit $status
