#!/usr/bin/env bash
# Ten seconds of WMV2/WMA2 made by ffmpeg, played through the built
# WmfSource.so: as many video packets as ffprobe counts frames, the codec
# "wmv8", and an end packet last. Arguments: wmf_cli, WmfSource.so, ci_skip.sh.
set -euo pipefail
cli="$1" module="$2"
. "$3"
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || kiv_cannot_run "ffmpeg and ffprobe are needed"
work="$(mktemp -d /tmp/kiv-wmfcli-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export KIV_ROOT="$work"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=d=10:r=25 -f lavfi -i sine=d=10 -c:v wmv2 -c:a wmav2 "$work/t.wmv"
frames="$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$work/t.wmv")"
answer="$("$cli" "$module" "$work/t.wmv")"
echo "ffprobe: $frames frames; WmfSource: $answer"
read -r _ video _ audio _ codec _ last <<< "$answer"
[ "$video" = "$frames" ] || { echo "video packets $video, ffprobe $frames"; exit 1; }
[ "$frames" = 250 ] || { echo "ffprobe counted $frames frames, not 250"; exit 1; }
[ "$codec" = wmv8 ] || { echo "codec $codec"; exit 1; }
[ "$last" = 2 ] || { echo "last packet type $last"; exit 1; }
(( audio > 0 )) || { echo "no audio"; exit 1; }
echo "WmfSource agrees with ffprobe"
