#!/bin/bash
# Indexing runs killed with SIGKILL just after a batch of new media was
# committed, and just after the run began, then a run to its end: the
# library holds each file once, every medium with its path, and no mark of
# an unfinished run.
# Usage: resume_run_test.sh <index harness>
set -euo pipefail
harness=$1
source "$(dirname "$0")/../../../support/ci_skip.sh"
for tool in ffmpeg sqlite3; do
    command -v "$tool" >/dev/null || kiv_cannot_run "$tool is not installed"
done

work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export KIV_ROOT=$work/root HOME=$work/home
mkdir -p "$KIV_ROOT" "$HOME" "$work/media/many"
files=300
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" "$work/media/one.mp3"
for i in $(seq 1 "$files"); do cp "$work/media/one.mp3" "$work/media/many/song$i.mp3"; done
files=$((files + 1))
db=$KIV_ROOT/ProgramData/Dorvane/KivMediaV2/KivMedia1.db
# Read only once the run has made the file: the sqlite3 command would
# otherwise make an empty one first.
query() { if [ -s "$db" ]; then sqlite3 "$db" "$1" 2>/dev/null || echo 0; else echo 0; fi; }
stored() { query "SELECT count(*) FROM Mediums"; }

# Small batches, so that a run commits several times before its end.
export KIV_COMMIT_THRESHOLD=40
failed=0
# Each cut waits for more committed media than the last (0: the run's start).
for cut in 0 41 123 205; do
    "$harness" "$work/media" >/dev/null &
    pid=$!
    for _ in $(seq 1 600); do
        kill -0 "$pid" 2>/dev/null || break
        [ "$(stored)" -ge "$cut" ] && break
        sleep 0.01
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
    echo "cut with $(stored) media stored"
done
"$harness" "$work/media" >/dev/null

media=$(stored)
twice=$(query "SELECT count(*) FROM (SELECT pv.Text FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID
    JOIN PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID
    WHERE pn.Text='path' GROUP BY pv.Text HAVING count(*) > 1)")
pathless=$(query "SELECT count(*) FROM Mediums AS m WHERE NOT EXISTS (SELECT 1 FROM MediumPropMap AS mpm
    JOIN PropName AS pn ON pn.PropNameID=mpm.PropNameID WHERE mpm.MediumID=m.MediumID AND pn.Text='path')")
pending=$(query "SELECT count(*) FROM ConfigurationRecords WHERE Name='local.files.indexingPending' AND Value<>''")
echo "after the cuts: $media media of $files files, $twice paths twice, $pathless without a path, $pending marks"
[ "$media" -eq "$files" ] || { echo "FAIL: $media media for $files files"; failed=1; }
[ "$twice" -eq 0 ] || { echo "FAIL: $twice paths stored twice"; failed=1; }
[ "$pathless" -eq 0 ] || { echo "FAIL: $pathless media without a path"; failed=1; }
[ "$pending" -eq 0 ] || { echo "FAIL: the mark of an unfinished run stayed"; failed=1; }
[ "$failed" = 0 ] && echo "1 passed, 0 failed"
exit "$failed"
