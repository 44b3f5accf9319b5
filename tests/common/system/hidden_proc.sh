#!/bin/sh
# Runs a test program's ProcHidden tests with /proc/stat, /proc/meminfo,
# /proc/cpuinfo and the processor list and maximum frequency of /sys reading
# empty (bind-mounted over by /dev/null in a private mount namespace), as a
# /proc and /sys that cannot be read. Where that cannot be made it skips (77),
# or fails under CI.
. "$(dirname "$0")/../../support/ci_skip.sh"
program="$1"
unshare -m true 2>/dev/null || kiv_cannot_run "no private mount namespace here (needs root)"
unshare -m sh -c '
  mount --bind /dev/null /proc/stat && mount --bind /dev/null /proc/meminfo || exit 77
  mount --bind /dev/null /proc/cpuinfo && mount --bind /dev/null /sys/devices/system/cpu/online || exit 77
  freq=/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq
  if [ -e "$freq" ]; then mount --bind /dev/null "$freq" || exit 77; fi
  KIV_PROC_HIDDEN=1 exec "$0" --gtest_filter="ProcHidden*"' "$program"
status=$?
[ $status -eq 77 ] && kiv_cannot_run "/proc and /sys files cannot be covered here"
exit $status
