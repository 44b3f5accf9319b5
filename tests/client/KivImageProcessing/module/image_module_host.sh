#!/usr/bin/env bash
# The image service inside the module host on a fresh KIV_ROOT: the same JPEG
# resized twice to 128x128 leaves one thumbnail row and answers a 128-pixel
# picture; a bitmap sent to /tmp/../etc/x.jpg is refused and nothing appears.
# Arguments: the bin folder, the bus client, sqlite3, identify, ci_skip.sh.
set -euo pipefail
bin="$1" client="$2" sqlite="$3" identify="$4"
. "$5"
[ -n "$sqlite" ] && [ -x "$sqlite" ] || kiv_cannot_run "no sqlite3 program"
[ -n "$identify" ] && [ -x "$identify" ] || kiv_cannot_run "no identify program (ImageMagick)"
[ -n "${KIV_IN_NETNS:-}" ] || kiv_cannot_run "runs in its own network namespace"

root="$(mktemp -d /tmp/kiv-image-XXXXXX)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$root"; }
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen
program="$root/program"
mkdir -m 0755 "$program"
cp "$bin/Kiv" "$bin/KivImageProcessing.so" "$bin/libVek.so" "$program/"
[ -e "$bin/LibKivStreamer.so" ] && cp "$bin/LibKivStreamer.so" "$program/"

"$bin/vekdirectory" > "$root/directory.out" 2>&1 &
pids+=($!)
"$program/Kiv" > "$root/host.out" 2>&1 &
pids+=($!)

picture="$root/pic.jpg"
convert=$(dirname "$identify")/convert
"$convert" -size 400x300 xc:orange "$picture"

# Until the module host has registered the service, the bus answers that no
# satellite offers it (0x20007): a loaded machine takes seconds to get there.
for round in 1 2; do
  for wait in $(seq 1 300); do
    code="$("$client" resize "$picture" 128 128 "$root/answer$round.jpg")"
    [ "$code" = $(( 0x20007 )) ] || break
    sleep 0.1
  done
  [ "$code" = 0 ] || { echo "resize $round answered $code"; cat "$root/host.out"; exit 1; }
done
size="$("$identify" -format '%w %h' "$root/answer2.jpg")"
case " $size " in *" 128 "*) ;; *) echo "answer is $size, not 128 wide or high"; exit 1 ;; esac
db="$root/ProgramData/Dorvane/KivThumbs/KivThumbsV2.db"
rows="$("$sqlite" "$db" "SELECT Path,Width,Height FROM Thumbnails")"
[ "$(printf '%s\n' "$rows" | grep -c .)" = 1 ] || { echo "rows: $rows"; exit 1; }
printf '%s\n' "$rows" | grep -qF "$picture.jpg|128|128" || { echo "row: $rows"; exit 1; }

rm -f /etc/x.jpg.kivtest-never
code="$("$client" savebitmap /tmp/../etc/x.jpg)"
[ "$code" = "$(( 0x80004005 - 4294967296 ))" ] || { echo "save answered $code"; exit 1; }
[ ! -e /etc/x.jpg ] || { echo "/etc/x.jpg was written"; exit 1; }
echo "image module ok"
