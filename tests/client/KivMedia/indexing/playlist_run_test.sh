#!/bin/bash
# Playlists through full indexing runs: an .m3u8 list written by the shell
# over clips with UTF-8 names and an .pls list with bare line feeds become
# playlists whose entries follow the file order from 0, with one count per
# entry; two more runs over the changed lists change no count.
# Usage: playlist_run_test.sh <index harness>
set -euo pipefail
harness=$1
source "$(dirname "$0")/../../../support/ci_skip.sh"
for tool in ffmpeg sqlite3; do
    command -v "$tool" >/dev/null || kiv_cannot_run "$tool is not installed"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_ROOT=$work/root HOME=$work/home
mkdir -p "$KIV_ROOT" "$HOME"
music=$work/media/music
mkdir -p "$music"
names=("caf$(printf '\xc3\xa9').mp3" "na$(printf '\xc3\xaf')ve $(printf '\xe2\x99\xab').mp3" "plain.mp3" \
       "$(printf '\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0').mp3")
i=0
for name in "${names[@]}"; do
    i=$((i + 1))
    ffmpeg -loglevel error -f lavfi -i "sine=frequency=$((200 * i)):duration=1" "$music/$name"
done
(cd "$music" && printf '%s\n' *.mp3 > list.m3u8)
{
    printf '[playlist]\n'
    n=0
    while IFS= read -r line; do
        n=$((n + 1))
        printf 'File%d=%s\nTitle%d=Someone - Track %d\nLength%d=1\n' "$n" "$line" "$n" "$n" "$n"
    done < "$music/list.m3u8"
    printf 'NumberOfEntries=%d\nVersion=2\n' "$n"
} > "$music/list.pls"
count=$(wc -l < "$music/list.m3u8")

db=$KIV_ROOT/ProgramData/Dorvane/KivMediaV2/KivMedia1.db
q() { sqlite3 "$db" "$1"; }
# The medium id of a path, and the value of one of its properties.
idOf() {
    q "SELECT mpm.MediumID FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID JOIN PropName AS pn
       ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID
       WHERE pn.Text='path' AND pv.Text='$1'"
}
property() {
    q "SELECT pv.Text FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID JOIN PropName AS pn
       ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID
       WHERE pn.Text='$2' AND mpm.MediumID=$1"
}
failures=0
check() {
    local list=$1 run=$2
    local id
    id=$(idOf "$list")
    if [ -z "$id" ]; then echo "FAIL ($run): no playlist $list"; failures=$((failures + 1)); return; fi
    local positions expected_positions paths expected_paths
    positions=$(q "SELECT Position FROM PlaylistMap WHERE PlaylistID=$id ORDER BY Position")
    expected_positions=$(seq 0 $((count - 1)))
    paths=$(q "SELECT pv.Text FROM PlaylistMap AS pm JOIN MediumPropMap AS mpm ON mpm.MediumID=pm.MediumID
               JOIN Property AS p ON p.PropID=mpm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID
               AND pn.Text='path' JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID
               WHERE pm.PlaylistID=$id ORDER BY pm.Position")
    expected_paths=$(sed "s|^|$music/|" "$music/list.m3u8")
    local audio tracks
    audio=$(property "$id" audioCount)
    tracks=$(property "$id" trackCount)
    if [ "$positions" != "$expected_positions" ] || [ "$paths" != "$expected_paths" ] ||
       [ "$audio" != "$count" ] || [ "$tracks" != "$count" ]; then
        echo "FAIL ($run): $list positions [$positions] paths [$paths] audioCount $audio trackCount $tracks"
        failures=$((failures + 1))
    else
        echo "ok ($run): $list: $count entries in file order, audioCount $audio, trackCount $tracks"
    fi
}

for run in 1 2 3; do
    # Later runs read the lists again: they are changed files then.
    [ "$run" -eq 1 ] || touch -d "@$(( $(date +%s) + 3600 * run ))" "$music/list.m3u8" "$music/list.pls"
    "$harness" --extension=.m3u8:audio/x-mpegurl "$work/media" >/dev/null
    check "$music/list.m3u8" "$run"
    check "$music/list.pls" "$run"
done
[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "1 passed, 0 failed"
