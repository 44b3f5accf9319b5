#!/bin/sh
# The recorder's database as the sqlite3 command sees it: a new file has the
# three tables and the four default rows; a version-2 file made here with
# sqlite3 is upgraded to every column of the current tables.
# Usage: pvr_database.sh <OpenDatabase program>
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
command -v sqlite3 >/dev/null 2>&1 || kiv_cannot_run "sqlite3 is not installed"
open_db=$1
KIV_ROOT=$(mktemp -d) || exit 1
HOME=$KIV_ROOT
export KIV_ROOT HOME
trap 'rm -rf "$KIV_ROOT"' EXIT
db="$KIV_ROOT/ProgramData/Dorvane/KivPVR/KivPVR.db"
fail() { echo "FAIL: $*"; exit 1; }

"$open_db" || fail "a new database did not open"
schema=$(sqlite3 "$db" .schema)
for text in \
  "CREATE TABLE IF NOT EXISTS 'Schedules' ('ID' integer PRIMARY KEY AUTOINCREMENT, 'KivMediumId' varchar, 'User' varchar, 'Type' varchar, 'Status' varchar, 'ChannelName' varchar, 'ChannelMimetype' varchar, 'Channel' varchar, 'Owner' varchar, 'StartTime' integer, 'EndTime' integer, 'Duration' integer, 'Name' varchar, 'Category' varchar, 'EpisodeTitle' varchar, 'EpisodeUrl' varchar, 'Description' varchar, 'FilePath' varchar, 'Quality' varchar, 'Tuner' varchar, 'Subtitle' varchar, 'KeepUntil' integer, 'StartPadding' integer, 'EndPadding' integer, 'PlayPosition' integer,'ThumbnailState' varchar);" \
  "CREATE TABLE SeasonPasses ('ID' integer PRIMARY KEY AUTOINCREMENT, 'KivMediumId' varchar, 'User' varchar, 'Priority' integer, 'Category' varchar, 'ProgramName' varchar, 'RestrictToOneChannel' integer, 'ChannelName' varchar, 'ChannelMimetype' varchar, 'ChannelMedium' varchar, 'Quality' varchar, 'ScheduleMode' integer, 'StartDate' integer, 'PauseStart' integer, 'PauseEnd' integer, 'LastSearched' integer, 'KeepUntil' integer, 'Duration' integer, 'GuideType' integer, 'EndPadding' integer, 'StartPadding' integer );" \
  "CREATE TABLE IF NOT EXISTS 'Config' ('Key' varchar, 'Value' varchar );"; do
  plain=$(printf '%s' "$text" | sed 's/ IF NOT EXISTS//')
  printf '%s\n' "$schema" | grep -qxF -e "$text" -e "$plain" || fail "schema lacks: $plain"
done
rows=$(sqlite3 "$db" "select Key,Value from Config order by Key" | tr '\n' ' ')
[ "$rows" = "EndPadding|0 FreeSpaceRequired|200 StartPadding|30 Version|7 " ] || fail "default rows: $rows"

rm -f "$db"
sqlite3 "$db" "CREATE TABLE 'Schedules' ('ID' integer PRIMARY KEY AUTOINCREMENT, 'User' varchar, 'Type' varchar, 'Status' varchar, 'ChannelName' varchar, 'ChannelMimetype' varchar, 'Channel' varchar, 'Owner' varchar, 'StartTime' integer, 'EndTime' integer, 'Duration' integer, 'Name' varchar, 'Category' varchar, 'EpisodeTitle' varchar, 'Description' varchar, 'FilePath' varchar, 'Quality' varchar, 'Tuner' varchar, 'Subtitle' varchar, 'KeepUntil' integer);
CREATE TABLE SeasonPasses ('ID' integer PRIMARY KEY AUTOINCREMENT, 'Category' varchar, 'ProgramName' varchar, 'RestrictToOneChannel' integer, 'ChannelName' varchar, 'ChannelMimetype' varchar, 'ChannelMedium' varchar, 'Quality' varchar, 'ScheduleMode' integer, 'StartDate' integer, 'LastSearched' integer, 'KeepUntil' integer, 'Duration' integer, 'GuideType' integer);
CREATE TABLE 'Config' ('Key' varchar, 'Value' varchar );
INSERT INTO Config VALUES ('FreeSpaceRequired', '200'), ('Version', '2');" || fail "version-2 fixture"
"$open_db" || fail "the version-2 database did not open"
schedules=$(sqlite3 "$db" "PRAGMA table_info(Schedules)" | wc -l)
passes=$(sqlite3 "$db" "PRAGMA table_info(SeasonPasses)" | wc -l)
version=$(sqlite3 "$db" "select Value from Config where Key='Version'")
[ "$schedules" -eq 26 ] || fail "Schedules has $schedules columns"
[ "$passes" -eq 21 ] || fail "SeasonPasses has $passes columns"
[ "$version" = 7 ] || fail "version $version"
echo "recorder database: schema, default rows and upgrade from version 2 as expected"
