#!/bin/bash
# Checks the thumbnail database that the store leaves, with the sqlite3
# program: its schema, full auto-vacuum, no picture left without its entry
# after pictures were replaced with the other cropping, and an intact file
# after four threads wrote 1,000 entries at once.
set -u
fixture=$1
sqlite=$2
source "$3"
[ -n "$sqlite" ] && [ -x "$sqlite" ] || kiv_cannot_run "the sqlite3 program is not installed"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export KIV_ROOT=$dir HOME=$dir
status=0

expect() { # what, expected, actual
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected '$2', got '$3'"; status=1
    else
        echo "ok: $1"
    fi
}

db=$("$fixture" replace) || { echo "FAIL: the replace sequence failed"; exit 1; }
schema=$("$sqlite" "$db" '.schema Thumbnails')
echo "$schema"
expect "the eight columns" "ThumbID Path Width Height Timestamp BlobID cropped mediumId" \
    "$("$sqlite" "$db" "SELECT group_concat(name, ' ') FROM pragma_table_info('Thumbnails');")"
for column in ThumbID Path Width Height Timestamp BlobID cropped mediumId; do
    grep -q "$column" <<<"$schema" || { echo "FAIL: .schema lacks $column"; status=1; }
done
expect "unique path and size" 1 "$(grep -c 'UNIQUE(Path, Width, Height)' <<<"$schema")"
expect "auto_vacuum" 1 "$("$sqlite" "$db" 'PRAGMA auto_vacuum;')"
expect "entries after the replaces" 20 "$("$sqlite" "$db" 'SELECT count(*) FROM Thumbnails;')"
expect "orphan pictures" 0 "$("$sqlite" "$db" 'SELECT count(*) FROM Blobs WHERE BlobID NOT IN (SELECT BlobID FROM Thumbnails);')"

"$fixture" load >/dev/null || { echo "FAIL: the concurrent inserts failed"; exit 1; }
expect "entries after the load" 1020 "$("$sqlite" "$db" 'SELECT count(*) FROM Thumbnails;')"
expect "integrity" ok "$("$sqlite" "$db" 'PRAGMA integrity_check;')"
expect "orphan pictures after the load" 0 "$("$sqlite" "$db" 'SELECT count(*) FROM Blobs WHERE BlobID NOT IN (SELECT BlobID FROM Thumbnails);')"
mode=$(stat -c %a "$db")
expect "file mode" 600 "$mode"
exit $status
