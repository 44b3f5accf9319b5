#!/bin/sh
# The statistics file as the sqlite3 command sees it, after streams of every
# category were recorded through the bus.
# Usage (in a private network namespace): stats_database.sh <record program> <bin folder>
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
command -v sqlite3 >/dev/null 2>&1 || kiv_cannot_run "sqlite3 is not installed"
record=$1
bin=$2
KIV_ROOT=$(mktemp -d) || exit 1
HOME=$KIV_ROOT
export KIV_ROOT HOME
trap 'rm -rf "$KIV_ROOT"' EXIT
db="$KIV_ROOT/ProgramData/Dorvane/KivStats/KivStats.db"
fail() { echo "FAIL: $*"; exit 1; }

"$record" "$bin" 50 || fail "streams were not recorded"
tables=$(sqlite3 "$db" .tables | tr -s ' \n' '\n\n' | grep -v '^$' | sort | tr '\n' ' ')
[ "$tables" = "Artist AudioStream Config Device Genre Stream TVChannel TVProgram TVStream User VideoInfo VideoStream " ] \
  || fail "tables: $tables"
indexes=$(sqlite3 "$db" .indexes | tr -s ' \n' '\n\n' | grep -v '^$' | grep -v '^sqlite_autoindex' | sort | tr '\n' ' ')
[ "$indexes" = "i_aud_artist_id i_aud_genre_id i_aud_stream_id i_tv_genre_id i_tv_stream_id i_vid_stream_id i_vid_video_id ideviceType iuser_id iusercategory " ] \
  || fail "indexes: $indexes"
[ "$(sqlite3 "$db" 'select * from Config')" = "Version|3" ] || fail "Config: $(sqlite3 "$db" 'select * from Config')"
[ "$(sqlite3 "$db" 'select count(*) from Stream')" = 50 ] || fail "streams: $(sqlite3 "$db" 'select count(*) from Stream')"
bad=$(sqlite3 "$db" 'select startTime from Stream' | grep -cvE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$')
[ "$bad" -eq 0 ] || fail "$bad start times are not YYYY/MM/DD hh:mm:ss"
[ "$(sqlite3 "$db" 'select startTime from Stream order by id limit 1')" = "2023/11/14 22:13:20" ] || fail "first start time"
[ "$(sqlite3 "$db" 'select count(*) from TVStream where channel_id < 1 or program_id < 1')" = 0 ] || fail "TV rows without names"
[ "$(sqlite3 "$db" 'select category, count(*) from Stream group by category' | tr '\n' ' ')" = "0|10 1|10 2|10 3|10 5|10 " ] \
  || fail "categories: $(sqlite3 "$db" 'select category, count(*) from Stream group by category' | tr '\n' ' ')"
[ -z "$(sqlite3 "$db" 'PRAGMA foreign_key_check')" ] || fail "foreign keys: $(sqlite3 "$db" 'PRAGMA foreign_key_check')"
echo "PASS"
