#!/bin/bash
# The folder monitor in its own process over an indexed root, with
# inotifywait watching the same tree alongside: a rename moves the medium
# (same id, new path, committed within 1 s) without making indexing needed;
# a rename to an unmonitored name and a new file each make it needed; a copy
# of 2,000 folders ends with one watch per folder and the monitor alive; at
# the watch limit indexing is needed and the monitor goes on.
# Usage: monitor_run_test.sh <monitor harness>
set -euo pipefail
harness=$1
source "$(dirname "$0")/../../../support/ci_skip.sh"
for tool in inotifywait ffmpeg sqlite3 unshare; do
    command -v "$tool" >/dev/null || kiv_cannot_run "$tool is not installed"
done

# On a memory file system where there is one, so that the copied folders go
# quickly also while the disk is busy.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
watcher=""
cleanup() {
    [ -n "${MON_PID:-}" ] && kill "$MON_PID" 2>/dev/null || true
    [ -n "$watcher" ] && kill "$watcher" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export KIV_ROOT=$work/root HOME=$work/home
mkdir -p "$KIV_ROOT" "$HOME"
root=$work/media
mkdir -p "$root/albums"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" "$root/a.mp3"
db=$KIV_ROOT/ProgramData/Dorvane/KivMediaV2/KivMedia1.db
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

inotifywait -q -m -r "$root" >"$work/inotifywait.log" 2>&1 &
watcher=$!

coproc MON { exec "$harness" "$root" 2>"$work/harness.err"; }
read -r -t 120 ready pid <&"${MON[0]}" || { cat "$work/harness.err"; echo "FAIL: the monitor did not start"; exit 1; }
[ "$ready" = ready ] || { echo "FAIL: unexpected start line '$ready'"; exit 1; }
ask() { echo "$1" >&"${MON[1]}"; read -r -t 10 answer <&"${MON[0]}"; echo "$answer"; }

id_of() {
    sqlite3 -cmd ".timeout 2000" "$db" "SELECT m.MediumIDStr FROM Mediums AS m JOIN MediumPropMap AS mpm ON \
mpm.MediumID=m.MediumID JOIN Property AS p ON p.PropID=mpm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID \
JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID WHERE pn.Text='path' AND pv.Text='$1'"
}
# The flag after a change: the monitor applies a batch within milliseconds.
flag_after() { sleep 0.3; ask flag; }

id=$(id_of "$root/a.mp3")
[ -n "$id" ] || fail "a.mp3 was not indexed"

mv "$root/a.mp3" "$root/b.mp3"
moved=""
for _ in $(seq 1 20); do
    moved=$(id_of "$root/b.mp3")
    [ -n "$moved" ] && break
    sleep 0.05
done
[ -n "$moved" ] && [ "$moved" = "$id" ] || fail "b.mp3 shows '$moved' within 1 s, expected '$id'"
[ "$(flag_after)" = 0 ] || fail "a rename made indexing needed"

mv "$root/b.mp3" "$root/b.txt"
[ "$(flag_after)" = 1 ] || fail "a rename to an unmonitored name did not make indexing needed"
[ "$(ask clear)" = ok ] || fail "clear"
touch "$root/new.mp3"
[ "$(flag_after)" = 1 ] || fail "a new file did not make indexing needed"

# A tree of 2,000 folders copied in: one watch per folder, in a bounded time.
src=$work/tree
for i in $(seq 0 39); do for j in $(seq 0 48); do echo "$i/$j"; done; done | sed "s|^|$src/|" | xargs mkdir -p
touch "$src/0/0/t.mp3"
cp -r "$src" "$root/albums/"
expected=$(find "$root" -type d | wc -l)
fdinfo=""
for fd in /proc/"$pid"/fd/*; do
    [ "$(readlink "$fd")" = "anon_inode:inotify" ] && fdinfo=/proc/$pid/fdinfo/${fd##*/}
done
[ -n "$fdinfo" ] || fail "the monitor holds no inotify descriptor"
watches=0
for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    watches=$(grep -c '^inotify wd:' "$fdinfo" || true)
    [ "$watches" -eq "$expected" ] && break
    sleep 0.1
done
echo "folders $expected, watches $watches"
[ "$watches" -eq "$expected" ] || fail "$watches watches for $expected folders"
kill -0 "$pid" 2>/dev/null || fail "the monitor died"
[ "$(ask flag)" = 1 ] || fail "the copied tree did not make indexing needed"
grep -q 'MOVED_FROM a.mp3' "$work/inotifywait.log" || fail "inotifywait saw no rename"

echo quit >&"${MON[1]}"
wait "$MON_PID" || fail "the monitor harness ended with $?"
MON_PID=""

# Again with a watch limit of 50 (a user namespace of its own): indexing is
# needed at once, and the monitor goes on with the watches it has.
unshare -Ur true 2>/dev/null || kiv_cannot_run "no user namespace can be made here"
coproc MON { exec unshare -Ur sh -c 'echo 50 >/proc/sys/user/max_inotify_watches && exec "$0" "$1"' \
    "$harness" "$root" 2>"$work/harness.err"; }
read -r -t 120 ready pid <&"${MON[0]}" || { cat "$work/harness.err"; echo "FAIL: the limited monitor did not start"; exit 1; }
[ "$(flag_after)" = 1 ] || fail "the watch limit did not make indexing needed"
[ "$(ask clear)" = ok ] || fail "clear"
touch "$root/again.mp3"
[ "$(flag_after)" = 1 ] || fail "the limited monitor stopped following the root"
for fd in /proc/"$pid"/fd/*; do
    [ "$(readlink "$fd")" = "anon_inode:inotify" ] && fdinfo=/proc/$pid/fdinfo/${fd##*/}
done
limited=$(grep -c '^inotify wd:' "$fdinfo" || true)
[ "$limited" -eq 50 ] || fail "$limited watches under a limit of 50"
echo quit >&"${MON[1]}"
wait "$MON_PID" || fail "the limited monitor harness ended with $?"
MON_PID=""
[ "$failures" -eq 0 ] || exit 1
echo "1 passed, 0 failed"
