#!/bin/sh
# Season passes against a seven-day guide, checked from outside: the
# schedules a weekly pass makes are the guide's airings on its weekday and
# time (counted with xmllint), and, in the London zone, an airing at 20:00
# on the day after the October change is stored at 20:00 local.
# Usage: pvr_pass_guide.sh <PassGuideHarness program> <VekDirectory.so>
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
command -v sqlite3 >/dev/null 2>&1 || kiv_cannot_run "sqlite3 is not installed"
command -v xmllint >/dev/null 2>&1 || kiv_cannot_run "xmllint is not installed"
harness=$1
directory=$2
KIV_ROOT=$(mktemp -d) || exit 1
HOME=$KIV_ROOT
TZ=Europe/London
export KIV_ROOT HOME TZ
trap 'rm -rf "$KIV_ROOT"' EXIT
db="$KIV_ROOT/ProgramData/Dorvane/KivPVR/KivPVR.db"
guide="$KIV_ROOT/guide.xml"
fail() { echo "FAIL: $*"; exit 1; }

# One airing: channel, title, day, local time.
airing() {
  start=$(date -d "$3 $4" +%s)
  printf '  <programme channel="%s" start="%s" duration="1800" new="0" wday="%s" hm="%s"><title>%s</title></programme>\n' \
    "$1" "$start" "$(date -d "@$start" +%w)" "$(date -d "@$start" +%H:%M)" "$2"
}
{
  echo '<?xml version="1.0"?>'
  echo '<guide>'
  for d in 0 1 2 3 4 5 6; do
    day=$(date -d "2027-10-29 +$d days" +%F)
    airing Eins News "$day" 20:00
    airing Zwei News "$day" 20:00
    airing Eins News "$day" 21:00
    airing Drei Late "$day" 20:00
  done
  echo '</guide>'
} > "$guide"
xmllint --noout "$guide" || fail "the guide is no XML"

now=$(date -d "2027-10-28 12:00" +%s)
# Pass 1: "News" weekly from Friday 2027-10-29 20:00 (summer time).
"$harness" "$directory" "$guide" "$now" News "$(date -d "2027-10-29 20:00" +%s)" 4 || fail "the weekly pass was not added"
# Pass 2: "Late" daily from 2027-10-28 20:00.
"$harness" "$directory" "$guide" "$now" Late "$(date -d "2027-10-28 20:00" +%s)" 3 || fail "the daily pass was not added"

made=$(sqlite3 "$db" "select count(*) from Schedules where Owner='1'")
wday=$(date -d "2027-10-29 20:00" +%w)
wanted=$(xmllint --xpath "count(//programme[title='News'][@wday='$wday'][@hm='20:00'])" "$guide")
[ "$made" -gt 0 ] || fail "the weekly pass made no schedule"
[ "$made" = "$wanted" ] || fail "the weekly pass made $made schedules, the guide has $wanted"
late=$(sqlite3 "$db" "select count(*) from Schedules where Owner='2'")
[ "$late" = 7 ] || fail "the daily pass made $late schedules"
after=$(sqlite3 "$db" "select StartTime from Schedules where Owner='2' and StartTime like '20271101%'")
[ "$after" = 20271101200000 ] || fail "the airing after the change is stored as '$after'"
echo "ok: $made weekly, $late daily"
