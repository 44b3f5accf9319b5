#!/bin/sh
# A drive that goes away keeps its recordings' rows: the video folder is a
# file system (a tmpfs bound on it) in a private mount namespace. After the
# unmount a pass removes nothing; bound again, deleting one file removes
# exactly that row.
# Usage: pvr_monitor_mount.sh <MonitorHarness program>
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
harness=$1
command -v sqlite3 >/dev/null 2>&1 || kiv_cannot_run "sqlite3 is not installed"
if [ "${KIV_IN_MOUNTNS:-}" != 1 ]; then
  command -v unshare >/dev/null 2>&1 || kiv_cannot_run "unshare is not installed"
  unshare -m true 2>/dev/null || kiv_cannot_run "no private mount namespace here"
  KIV_IN_MOUNTNS=1 exec unshare -m --propagation private sh "$0" "$@"
fi
KIV_ROOT=$(mktemp -d) || exit 1
HOME=$KIV_ROOT
export KIV_ROOT HOME
video="$KIV_ROOT/video"
drive="$KIV_ROOT/drive"
control="$KIV_ROOT/control"
mkdir -p "$video" "$drive" "$control"
mount -t tmpfs -o size=16M tmpfs "$drive" || kiv_cannot_run "cannot mount a tmpfs"
trap 'umount "$video" 2>/dev/null; umount "$drive"; rm -rf "$KIV_ROOT"' EXIT
fail() { echo "FAIL: $*"; cat "$KIV_ROOT/out"; exit 1; }
mount --bind "$drive" "$video" || kiv_cannot_run "cannot bind a folder"
for f in a.mp4 b.mp4 c.mp4; do
  echo x > "$video/$f" && touch -d '2 hours ago' "$video/$f"
done
db="$KIV_ROOT/ProgramData/Dorvane/KivPVR/KivPVR.db"
rows() { sqlite3 -cmd ".timeout 5000" "$db" "select group_concat(substr(FilePath, length(FilePath) - 4), ' ') from (select FilePath from Schedules where Status = 'DVRSTATE_COMPLETE' order by FilePath)"; }
"$harness" steps "$video" "$control" 3 > "$KIV_ROOT/out" 2>&1 &
step() {
  touch "$control/go$1"
  i=0
  while [ ! -f "$control/done$1" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  [ -f "$control/done$1" ] || fail "pass $1 did not end"
}
step 1
[ "$(rows)" = "a.mp4 b.mp4 c.mp4" ] || fail "adopted: $(rows)"
umount "$video" || fail "cannot unmount"
step 2
[ "$(rows)" = "a.mp4 b.mp4 c.mp4" ] || fail "after the unmount: $(rows)"
mount --bind "$drive" "$video" || fail "cannot bind again"
rm "$video/b.mp4"
step 3
wait
[ "$(rows)" = "a.mp4 c.mp4" ] || fail "after deleting b.mp4: $(rows)"
log=$(find "$KIV_ROOT" -name KivPVR.log | head -1)
removed=$(grep -c 'RemoveOldDBEntries: removing' "$log")
[ "$removed" = 1 ] || fail "$removed removals logged"
grep 'RemoveOldDBEntries: removing' "$log" | grep -q 'b.mp4' || fail "another row was removed"
echo "the unmounted drive kept its rows; the deleted file's row went alone"
