#!/bin/bash
# The direct relay from the command line, against a stand-in engine that
# serves one MP3 file: a byte range through the relay equals the same range
# from the engine, a subtitle URL gets the fixed 404 answer byte for byte,
# ffprobe reads the relayed stream, a whole "E0" stream equals the engine's,
# and the port probe is answered only while a port check waits.
# Usage: relay_curl.sh STANDIN SOURCE_DIR
set -euo pipefail
standin=$1
src=$2
. "$src/tests/support/ci_skip.sh"
for tool in curl xxd ffmpeg ffprobe nc cmp; do
  command -v "$tool" > /dev/null || kiv_cannot_run "$tool not found"
done
work=$(mktemp -d)
cleanup() {
  exec {to}>&- 2> /dev/null || true
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=3 -c:a libmp3lame -b:a 128k "$work/x.mp3"

coproc STANDIN { "$standin" "$work/x.mp3" alice RELAYKEY; }
to=${STANDIN[1]}
from=${STANDIN[0]}
read -r -t 30 relay engine profile <&"$from"
base=http://127.0.0.1:$relay/relaykey/$profile
fail() { echo "FAIL: $*"; exit 1; }

curl -s --max-time 30 -r 100-199 "$base/C1/x.mp3" > "$work/relayed"
curl -s --max-time 30 -r 100-199 "http://127.0.0.1:$engine/RELAYKEY/$profile/C1/1.mp3" > "$work/direct"
[ "$(stat -c %s "$work/relayed")" = 100 ] || fail "range through the relay: $(stat -c %s "$work/relayed") bytes"
cmp "$work/relayed" "$work/direct" || fail "range differs"

printf 'HTTP/1.1 404 Not Found\r\nServer: Kiv DMS\r\nAccept-Ranges: bytes\r\nContent-Type: text/html\r\nContent-Length: 49\r\n\r\n<html>\r\n<body>\r\n404 Not Found\r\n</body>\r\n</html>\r\n' | xxd > "$work/404.expected"
curl -s --max-time 30 -D - "$base/C1/x.srt" | xxd > "$work/404.got" || true
diff "$work/404.expected" "$work/404.got" || fail "the 404 answer differs"

[ "$(ffprobe -v error -show_entries format=format_name -of csv=p=0 "$base/C1/x.mp3")" = mp3 ] || fail "ffprobe"

curl -s --max-time 30 "$base/E0/x.mp3" > "$work/whole"
cmp "$work/whole" "$work/x.mp3" || fail "whole stream differs"

echo pending >&"$to"; read -r -t 30 ok <&"$from"
answer=$(printf '\x1d\x00\x00\x00' | nc -q1 127.0.0.1 "$relay" | xxd -p)
[ "$answer" = 3400000005000000616c696365 ] || fail "probe answer: $answer"
echo clear >&"$to"; read -r -t 30 ok <&"$from"
answer=$(printf '\x1d\x00\x00\x00' | nc -q1 127.0.0.1 "$relay" | xxd -p)
[ -z "$answer" ] || fail "probe answered without a port check: $answer"
echo "relay script passed"
