#!/bin/sh
# Disk clearing on a real, small file system: a 200 MiB tmpfs in a private
# mount namespace is the video folder (named a%_b); a sibling folder aXYb
# holds an old recording that a wildcard reading of the name would select.
# Only UNTIL_SPACE_NEEDED and expired AT_LEAST_N_DAYS recordings go, oldest
# first, and deletion stops once df shows the required free space.
# Usage: pvr_disk_clearing.sh <ScheduleHarness program>
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
harness=$1
if [ "${KIV_IN_MOUNTNS:-}" != 1 ]; then
  command -v unshare >/dev/null 2>&1 || kiv_cannot_run "unshare is not installed"
  unshare -m true 2>/dev/null || kiv_cannot_run "no private mount namespace here"
  KIV_IN_MOUNTNS=1 exec unshare -m --propagation private sh "$0" "$@"
fi
KIV_ROOT=$(mktemp -d) || exit 1
HOME=$KIV_ROOT
export KIV_ROOT HOME
fail() { echo "FAIL: $*"; ls -l "$video" "$other"; exit 1; }
video="$KIV_ROOT/a%_b"
other="$KIV_ROOT/aXYb"
mkdir -p "$video" "$other"
mount -t tmpfs -o size=200M tmpfs "$video" || kiv_cannot_run "cannot mount a tmpfs"
trap 'umount "$video"; rm -rf "$KIV_ROOT"' EXIT
for f in manual.asf oldest.asf expired.asf fresh7.asf newer.asf newest.asf; do
  dd if=/dev/zero of="$video/$f" bs=1M count=30 status=none || fail "cannot fill $f"
done
dd if=/dev/zero of="$other/sibling.asf" bs=1M count=1 status=none
before=$(df -k --output=avail "$video" | tail -1 | tr -d ' ')
# The requirement: what is free now plus about two files.
need=$((before + 2 * 30 * 1024 - 1024))
rows="manual.asf|2|40;oldest.asf|1|30;expired.asf|11|20;fresh7.asf|17|2;newer.asf|1|5;newest.asf|1|1"
# The sibling's row first (nothing to clear there), the oldest of all.
"$harness" clear "$other" 0 "sibling.asf|1|60" > /dev/null 2>&1 || fail "cannot store the sibling's row"
"$harness" clear "$video" "$need" "$rows" > "$KIV_ROOT/out" 2>&1 || fail "harness: $(cat "$KIV_ROOT/out")"
after=$(df -k --output=avail "$video" | tail -1 | tr -d ' ')
left=$(cd "$video" && ls | sort | tr '\n' ' ')
[ "$left" = "fresh7.asf manual.asf newer.asf newest.asf " ] || fail "left: $left"
[ -f "$other/sibling.asf" ] || fail "the sibling folder's file went"
[ "$after" -ge $((need / 1000 * 1000)) ] || fail "free $after below the requirement $need"
grep -q "room 1" "$KIV_ROOT/out" || fail "no room reported: $(cat "$KIV_ROOT/out")"
echo "free before $before KiB, after $after KiB; left: $left"
