#!/bin/bash
# A DVB-T channel played into a ring of 3 x 2 s for 12 s: every backing file
# plays on its own with its video and audio, and the ring played back from
# four seconds behind its latest time gives 100 +- 2 pictures in 4 s.
#   time_shift_dvbt.sh TIME_SHIFT_TOOL
set -u
source "$(dirname "$0")/../../../support/ci_skip.sh"
tool=$1
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || kiv_cannot_run "ffmpeg and ffprobe are needed"
work=$(mktemp -d /tmp/kiv-timeshift-XXXXXX)
trap 'rm -rf "$work"' EXIT
export KIV_ROOT=$work/root HOME=$work/home
mkdir -p "$KIV_ROOT" "$HOME" "$work/ring"
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine \
  -c:v mpeg2video -b:v 4M -c:a mp2 -t 60 -f mpegts "$work/channel.ts" || kiv_cannot_run "ffmpeg cannot make the channel"

out=$("$tool" "$work/channel.ts" "$work/ring" 3 2 12) || { echo "the tool failed: $out"; exit 1; }
echo "$out"
fail=0
for n in 0 1 2; do
  file=$work/ring/live-$n.tmp
  codecs=$(ffprobe -v error -show_entries stream=codec_name "$file" | grep codec_name= | sort -u | tr '\n' ' ')
  echo "live-$n.tmp: $codecs"
  [[ $codecs == *codec_name=mp2* && $codecs == *codec_name=mpeg2video* ]] || { echo "live-$n.tmp lacks a stream"; fail=1; }
done
[[ -e $work/ring/live-3.tmp ]] && { echo "more backing files than the ring holds"; fail=1; }
count=$(sed -n 's/^video_samples=//p' <<<"$out")
if (( count < 98 || count > 102 )); then
  echo "expected 100 +- 2 video samples in 4 s, got $count"
  fail=1
fi
exit $fail
