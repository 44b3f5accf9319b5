#!/bin/bash
# Songs (MP3, AAC in M4A, FLAC) through the whole engine and the real HTTP
# output with the shipped DLNA player's music profile (MP3 over HTTP): what a
# player fetches must decode to the song's whole length, not stop short of
# its end.
set -u
CLI="$1"
. "$(dirname "$0")/../../../../support/ci_skip.sh"
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || kiv_cannot_run "$tool is missing"
done
work=$(mktemp -d)
chmod 700 "$work"
trap 'exec 3>&- 2>/dev/null; [ -n "${pid:-}" ] && wait $pid; rm -rf "$work"' EXIT
ff="ffmpeg -nostdin -v error -y"
$ff -f lavfi -i sine=frequency=440:duration=6 -c:a libmp3lame -b:a 128k "$work/song.mp3" &&
  $ff -f lavfi -i sine=frequency=550:duration=6 -c:a aac -b:a 128k "$work/song.m4a" &&
  $ff -f lavfi -i sine=frequency=660:duration=6 -c:a flac "$work/song.flac" || kiv_cannot_run "ffmpeg failed"
# The profile as the DLNA server hands it to the engine: the bit rate is the
# local network's speed in bit/s.
profile="audioTransport=http audioContainer=mp3 audioExtension=mp3 audioCodec=mp3 x=720 y=576
  videoTransport=http videoContainer=mpegts videoExtension=ts videoCodec=h264 videoAudioCodec=aac"
decoded() { ffmpeg -nostdin -i "$1" -f null - 2>&1 | tr '\r' '\n' | sed -n 's/.*time=\([0-9:.]*\).*/\1/p' | tail -1 |
  awk -F: '{ print $1 * 3600 + $2 * 60 + $3 }'; }
fail=0
for song in song.mp3 song.m4a song.flac; do
  for bitrate in 1500000 128000; do
    rm -f "$work/in" "$work/out"
    mkfifo "$work/in"
    # shellcheck disable=SC2086
    "$CLI" "$work/root" "$work/$song" http --audio-only $profile bitrate=$bitrate <"$work/in" >"$work/out" 2>"$work/err" &
    pid=$!
    exec 3>"$work/in"
    for i in $(seq 100); do grep -q '^PORT ' "$work/out" && break; sleep 0.1; done
    port=$(sed -n 's/^PORT //p' "$work/out")
    if [ -z "$port" ]; then
      echo "FAIL $song at $bitrate: no port: $(tail -3 "$work/err")"; fail=1
    else
      want=$(decoded "$work/$song")
      got=$(timeout 60 bash -c "$(declare -f decoded); decoded http://127.0.0.1:$port/$song")
      codec=$(timeout 30 ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 \
        "http://127.0.0.1:$port/$song")
      if [ "$codec" != mp3 ] || ! awk -v g="${got:-0}" -v w="$want" 'BEGIN { d = g - w; exit !(d < 0.1 && d > -0.1) }'; then
        echo "FAIL $song at $bitrate bit/s: the stream ($codec) decodes to ${got:-nothing} s, the song to $want s"; fail=1
      else
        echo "ok $song at $bitrate bit/s: $got s of $want s"
      fi
    fi
    exec 3>&-
    wait $pid
    pid=
  done
done
exit $fail
