#!/bin/bash
# A full indexing run over a tree of real clips and documents, then another
# with the tree unmounted: the library keeps its media.
# Usage: indexing_run_test.sh <index harness>
set -euo pipefail
harness=$1
source "$(dirname "$0")/../../../support/ci_skip.sh"
for tool in ffmpeg sqlite3 truncate find; do
    command -v "$tool" >/dev/null || kiv_cannot_run "$tool is not installed"
done

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
export KIV_ROOT=$work/root HOME=$work/home
mkdir -p "$KIV_ROOT" "$HOME"
root=$work/media
mkdir -p "$root/music/live" "$root/video" "$root/docs" "$root/.hidden"

for i in 1 2 3; do
    ffmpeg -loglevel error -f lavfi -i "sine=frequency=$((300 * i)):duration=1" "$root/music/tone$i.mp3"
done
ffmpeg -loglevel error -f lavfi -i "sine=frequency=500:duration=1" "$root/music/live/$(printf 'caf\xe9').mp3"
ffmpeg -loglevel error -f lavfi -i "testsrc=duration=1:size=64x48:rate=5" "$root/video/clip.mp4"
ffmpeg -loglevel error -f lavfi -i "testsrc=duration=1:size=64x48:rate=5" -frames:v 1 "$root/video/still.jpg"
ffmpeg -loglevel error -f lavfi -i "sine=duration=1" "$root/.hidden/secret.mp3"
truncate -s 2k "$root/docs/notes.txt" "$root/docs/report.pdf"
# A file path of 260 characters: over the limit.
long=$root/docs/$(printf 'x%.0s' $(seq 1 $((260 - ${#root} - 6 - 4)))).pdf
truncate -s 1k "$long"

db=$KIV_ROOT/ProgramData/Dorvane/KivMediaV2/KivMedia1.db
available() { sqlite3 "$db" "SELECT count(*) FROM Mediums"; }

"$harness" "$root" >/dev/null
expected=$(find "$root" -type f \( -iname '*.mp3' -o -iname '*.mp4' -o -iname '*.jpg' -o -iname '*.txt' -o -iname '*.pdf' \) \
    -not -path '*/.*' | awk 'length($0) < 260' | wc -l)
got=$(available)
echo "indexed $got of $expected"
[ "$got" -eq "$expected" ] || { echo "FAIL: $got media indexed, $expected expected"; exit 1; }

mv "$root" "$root.off"
"$harness" "$root" >/dev/null
after=$(available)
echo "after unmounting: $after"
[ "$after" -eq "$got" ] || { echo "FAIL: $after media left of $got"; exit 1; }
echo "1 passed, 0 failed"
