#!/bin/bash
# A built login's file as the sqlite3 command sees it, and the mapping and
# modes after two logins of which the first is deleted.
# Usage: files_check.sh <kivmedia_model_tool> <sqlite3>
set -u
tool=$1
sqlite=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export KIV_ROOT=$root HOME=$root
data=$root/ProgramData/Dorvane/KivMediaV2
failures=0

expect() { # what expected actual
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    else
        echo "ok: $1"
    fi
}

journal=$("$tool" build alice journal alice) || { echo "FAIL: building alice"; exit 1; }
db=$data/KivMedia1.db
expect "object types" "table|45
trigger|64" "$("$sqlite" "$db" "SELECT type,count(*) FROM sqlite_master WHERE type IN ('table','trigger') GROUP BY type")"
expect "indexes with SQL" 48 "$("$sqlite" "$db" "SELECT count(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL")"
expect "all object types" "index|48
table|45
trigger|64" "$("$sqlite" "$db" "SELECT type,count(*) FROM sqlite_master WHERE sql IS NOT NULL GROUP BY type")"
expect "PropName rows" 51 "$("$sqlite" "$db" "SELECT count(*) FROM PropName")"
expect "NodeName rows" 13 "$("$sqlite" "$db" "SELECT count(*) FROM NodeName")"
expect "Extensions rows" 108 "$("$sqlite" "$db" "SELECT count(*) FROM Extensions")"
expect "sqlite_stat1 rows" 94 "$("$sqlite" "$db" "SELECT count(*) FROM sqlite_stat1")"
expect "version" 3.0 "$("$sqlite" "$db" "SELECT Value FROM ConfigurationRecords WHERE Name='DatabaseVersion'")"
expect "integrity" ok "$("$sqlite" "$db" "PRAGMA integrity_check")"
# TRUNCATE is a mode of the connection, not of the file (only WAL is stored):
# the library's own connection reports it, and it leaves an empty journal.
expect "journal mode of the library's connection" truncate "$journal"
expect "empty journal left by TRUNCATE" 0 "$(stat -c %s "$db-journal" 2>/dev/null)"

"$tool" build bob || { echo "FAIL: building bob"; exit 1; }
"$tool" delete alice || { echo "FAIL: deleting alice"; exit 1; }
expect "mapping after deleting alice" "2 bob" "$(cat -A "$data/userMapping")"
expect "no temporary mapping" no "$([ -e "$data/userMappingtmp" ] && echo yes || echo no)"
expect "alice's file removed" no "$([ -e "$db" ] && echo yes || echo no)"
expect "folder mode" 700 "$(stat -c %a "$data")"
for f in userMapping KivMedia2.db KivMedia2.db-journal; do
    expect "mode of $f" 600 "$(stat -c %a "$data/$f")"
done
exit $((failures > 0))
