#!/bin/bash
# The folder monitor in its own process over an indexed root, with no
# indexing run after its start: a copied MP3 and a copied album folder are
# in the library, a rewritten MP3 has its new title, a deleted one is gone
# while a file outside its folder stays, and a renamed one keeps its id,
# each within 30 s (the monitor's quiet time and hold plus its rescan).
# Usage: monitor_follow_test.sh <monitor harness>
set -euo pipefail
harness=$1
source "$(dirname "$0")/../../../support/ci_skip.sh"
for tool in ffmpeg sqlite3; do
    command -v "$tool" >/dev/null || kiv_cannot_run "$tool is not installed"
done

work=$(mktemp -d)
cleanup() {
    [ -n "${MON_PID:-}" ] && kill "$MON_PID" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export KIV_ROOT=$work/root HOME=$work/home
mkdir -p "$KIV_ROOT" "$HOME"
root=$work/media
mkdir -p "$root/albums/one" "$work/made/two"
song() { ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=duration=$2" "$1"; }
song "$root/a.mp3" 1
song "$root/albums/one/b.mp3" 1
song "$work/made/new.mp3" 1
song "$work/made/b.mp3" 3
song "$work/made/two/t.mp3" 1
db=$KIV_ROOT/ProgramData/Dorvane/KivMediaV2/KivMedia1.db
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

coproc MON { exec "$harness" "$root" 2>"$work/harness.err"; }
read -r -t 120 ready pid <&"${MON[0]}" || { cat "$work/harness.err"; echo "FAIL: the monitor did not start"; exit 1; }
[ "$ready" = ready ] || { echo "FAIL: unexpected start line '$ready'"; exit 1; }

# The value of the property name of the available medium at path; the id with "id".
value_of() {
    local select="pv2.Text" join="JOIN MediumPropMap AS mpm2 ON mpm2.MediumID=m.MediumID JOIN Property AS p2 ON \
p2.PropID=mpm2.PropID JOIN PropName AS pn2 ON pn2.PropNameID=p2.PropNameID AND pn2.Text='$2' JOIN PropValue AS pv2 ON \
pv2.PropValueID=p2.PropValueID"
    if [ "$2" = id ]; then select="m.MediumIDStr"; join=""; fi
    sqlite3 -cmd ".timeout 2000" "$db" "SELECT $select FROM Mediums AS m JOIN MediumPropMap AS mpm ON \
mpm.MediumID=m.MediumID JOIN Property AS p ON p.PropID=mpm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID \
JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID $join WHERE m.Available=1 AND pn.Text='path' AND pv.Text='$1'"
}
uptime_s() { cut -d. -f1 /proc/uptime; }
# Polls the check (a command) for at most 30 s on the uptime clock; says how long it took.
within_30s() {
    local started
    started=$(uptime_s)
    until "$@"; do
        [ $(($(uptime_s) - started)) -ge 30 ] && return 1
        sleep 0.2
    done
    echo "  after $(($(uptime_s) - started)) s: $*"
}
is() { [ "$(value_of "$1" "$2")" = "$3" ]; }
# Durations are in ms.
lasts_3s() { [[ "$(value_of "$1" duration)" == 3??? ]]; }
known() { [ -n "$(value_of "$1" id)" ]; }
gone() { [ -z "$(value_of "$1" id)" ]; }

a_id=$(value_of "$root/a.mp3" id)
b_id=$(value_of "$root/albums/one/b.mp3" id)
[ -n "$a_id" ] && [ -n "$b_id" ] || fail "the first indexing left out a.mp3 or b.mp3"

cp "$work/made/new.mp3" "$root/albums/one/new.mp3"
within_30s known "$root/albums/one/new.mp3" || fail "a copied MP3 is not in the library within 30 s"

cp -r "$work/made/two" "$root/albums/"
within_30s known "$root/albums/two/t.mp3" || fail "an MP3 of a copied folder is not in the library within 30 s"

cp "$work/made/b.mp3" "$root/albums/one/b.mp3"
touch -d '+1 minute' "$root/albums/one/b.mp3"
within_30s lasts_3s "$root/albums/one/b.mp3" || fail "a rewritten MP3 keeps its old duration after 30 s"

rm "$root/albums/one/new.mp3"
within_30s gone "$root/albums/one/new.mp3" || fail "a deleted MP3 is still in the library after 30 s"
[ "$(value_of "$root/a.mp3" id)" = "$a_id" ] || fail "a rescan of albums/one lost a.mp3 outside it"

mv "$root/a.mp3" "$root/albums/c.mp3"
within_30s is "$root/albums/c.mp3" id "$a_id" || fail "a renamed MP3 does not keep its id '$a_id' within 30 s"
sleep 3 # beyond the quiet time: no rescan takes the renamed file for a new one
[ "$(value_of "$root/albums/c.mp3" id)" = "$a_id" ] || fail "the renamed MP3 changed its id afterwards"
gone "$root/a.mp3" || fail "the old name of the renamed MP3 is still in the library"

echo quit >&"${MON[1]}"
wait "$MON_PID" || fail "the monitor harness ended with $?"
MON_PID=""
[ "$failures" -eq 0 ] || { cat "$work/harness.err" | tail -20; exit 1; }
echo "1 passed, 0 failed"
