#!/bin/bash
# Runs the store's load program on one file, kills it with SIGKILL in the
# middle of its work, and checks the file: SQLite's integrity check, only
# whole transactions present, and no begin that waited over 26 s. Three
# rounds on the same file, so each round also starts from a killed one.
set -u
stress=$1
sqlite=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export KIV_ROOT=$dir HOME=$dir
db=$dir/stress.db
status=0
lowTotal=0

for round in 1 2 3; do
    "$stress" "$db" 60 "$round" >"$dir/out$round" 2>"$dir/err$round" &
    pid=$!
    sleep $((2 + round))
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "round $round: the load program ended before it was killed"; cat "$dir/err$round"; status=1
    fi
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null

    last=$(grep '^progress' "$dir/out$round" | tail -n 1)
    echo "round $round: $last"
    integrity=$("$sqlite" "$db" 'PRAGMA integrity_check;')
    if [ "$integrity" != "ok" ]; then
        echo "round $round: integrity_check says: $integrity"; status=1
    fi
    # Every logged transaction holds exactly its rows; no rows without a log.
    partial=$("$sqlite" "$db" "SELECT
        (SELECT count(*) FROM txlog l WHERE l.rows != (SELECT count(*) FROM items i WHERE i.tx = l.tx))
      + (SELECT count(*) FROM (SELECT DISTINCT tx FROM items) i WHERE NOT EXISTS (SELECT 1 FROM txlog l WHERE l.tx = i.tx));")
    if [ "$partial" != "0" ]; then
        echo "round $round: $partial transactions are half-written"; status=1
    fi
    committed=$("$sqlite" "$db" "SELECT count(*) FROM txlog WHERE tx / 1000000000000 = $round;")
    lowCommitted=$("$sqlite" "$db" "SELECT count(*) FROM txlog WHERE tx / 1000000000000 = $round AND low = 1;")
    echo "round $round: $committed transactions in the file, $lowCommitted of low priority"
    if [ "${committed:-0}" -lt 1 ]; then
        echo "round $round: no transaction was committed"; status=1
    fi
    lowTotal=$((lowTotal + ${lowCommitted:-0}))
    maxwait=$(echo "$last" | sed -n 's/.*maxwait_ms=\([0-9]*\).*/\1/p')
    if [ -z "$maxwait" ] || [ "$maxwait" -gt 26000 ]; then
        echo "round $round: longest begin wait ${maxwait:-unknown} ms"; status=1
    fi
    if [ -s "$dir/err$round" ]; then
        echo "round $round: errors:"; head -n 5 "$dir/err$round"
    fi
done
# Low-priority batches give way to the others, but must not starve.
if [ "$lowTotal" -lt 1 ]; then
    echo "no low-priority transaction was committed"; status=1
fi
exit $status
