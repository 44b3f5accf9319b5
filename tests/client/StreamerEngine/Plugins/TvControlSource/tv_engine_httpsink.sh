#!/bin/bash
# Live TV from a simulated DVB-T tuner through the whole engine into
# HttpSink, on 127.0.0.1: with OutputRaw 0 (the tuner's compressed streams)
# and 1 (raw pictures) ffprobe must see the channel's mpeg2video 720x576 and
# mp2, and ffmpeg must play 5 s of the stream and exit 0.
#   tv_engine_httpsink.sh TOOL KIVREG
set -u
# Longer than both runs: the simulated tuner plays its file once.
source "$(dirname "$0")/tv_engine_fixture.sh" "$1" "$2" 60
fail=0
for raw in 0 1; do
  "$kivreg" set 'Software\Dorvane\Kiv\KivTV' OutputRaw --dword $raw >/dev/null || { echo "kivreg failed"; exit 1; }
  rm -f "$work/in"; mkfifo "$work/in"
  "$tool" "$work/engine" "$work/channel.ts" <"$work/in" >"$work/out" 2>"$work/err" &
  pid=$!
  exec 3>"$work/in"
  port=
  for _ in $(seq 300); do
    port=$(sed -n 's/^PORT //p' "$work/out")
    [[ -n $port ]] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $port ]]; then
    echo "OutputRaw $raw: the engine gave no port"; why; exit 1
  fi
  probe=$(timeout 40 ffprobe -v error -show_streams -of flat "http://127.0.0.1:$port/live" 2>&1)
  streams=$(grep -E '\.(codec_name|width|height)=' <<<"$probe" | tr '\n' ' ')
  echo "OutputRaw $raw: $streams"
  for want in 'codec_name="mpeg2video"' 'width=720' 'height=576' 'codec_name="mp2"'; do
    grep -qF "$want" <<<"$probe" || { echo "FAIL: OutputRaw $raw: no $want"; fail=1; }
  done
  if timeout 40 ffmpeg -nostdin -v error -i "http://127.0.0.1:$port/live" -t 5 -progress "$work/progress" -f null -; then
    played=$(sed -n 's/^out_time_us=//p' "$work/progress" | tail -1)
    echo "OutputRaw $raw: ffmpeg played $played us"
    (( ${played:-0} >= 4500000 )) || { echo "FAIL: OutputRaw $raw: ffmpeg played ${played:-no} us, not 5 s"; fail=1; }
  else
    echo "FAIL: OutputRaw $raw: ffmpeg could not play the stream"; fail=1
  fi
  exec 3>&-
  for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    echo "FAIL: OutputRaw $raw: the engine did not stop within 30 s"; fail=1; kill $pid
  fi
  wait $pid || { echo "FAIL: OutputRaw $raw: the engine failed"; fail=1; }
  (( fail == 0 )) || why
  pid=
done
exit $fail
