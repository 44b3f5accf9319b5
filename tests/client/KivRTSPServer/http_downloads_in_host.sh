#!/usr/bin/env bash
# HTTP downloads from the RTSP server module in the real host: fixtures
# registered through the bus are fetched with curl (ranges, the last bytes,
# the headers); a FIFO, /dev/zero and a symbolic link are refused.
# Arguments: the host program, the module, the directory program, its module,
# libVek, kivreg, the bus registration client.
set -euo pipefail
. "$(dirname "$0")/../../support/ci_skip.sh"
host="$1" module="$2" directory_program="$3" directory="$4" vek="$5" kivreg="$6" register="$7"
[ "$(id -u)" -eq 0 ] || kiv_cannot_run "port 954 needs root"
for tool in ss curl cmp; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool is not installed"
done
root="$(mktemp -d /tmp/kiv-http-XXXXXX)"
pid="" directory_pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  [ -n "$directory_pid" ] && kill -KILL "$directory_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen
bin="$root/program" directory_bin="$root/directory"
mkdir -m 0755 "$bin" "$directory_bin"
cp "$host" "$bin/http-test-host"
cp "$module" "$vek" "$bin/"
cp "$directory_program" "$directory" "$vek" "$directory_bin/"
"$kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4
"$directory_bin/vekdirectory" &
directory_pid=$!
for _ in $(seq 200); do
  [ -n "$(ss -ltnH 'src 127.0.0.1')" ] && break
  sleep 0.05
done
"$bin/http-test-host" &
pid=$!

# Only files in the library's or the recordings' folders are registered:
# the fixtures go in the default recording folder.
data="$root/Public/Recorded TV"
mkdir -p "$data"
head -c 1000 /dev/urandom > "$root/outside.bin"
head -c 5242880 /dev/urandom > "$data/clip.bin"
: > "$data/empty.bin"
mkfifo "$data/pipe"
ln -s "$data/clip.bin" "$data/link"
answer="$("$register" clip "$data/clip.bin" video/mpeg empty "$data/empty.bin" video/mpeg \
  pipe "$data/pipe" video/mpeg)"
echo "$answer" | grep -q '^code 0 port [0-9]' || { echo "registration: $answer"; exit 1; }
for outside in /dev/zero /etc/passwd "$root/outside.bin" "$data/../../outside.bin"; do
  answer="$("$register" zero "$outside" video/mpeg)"
  echo "$answer" | grep -q '^code -2147024891 ' || { echo "$outside registered: $answer"; exit 1; }
done
port="${answer##* }"
url="http://127.0.0.1:$port"

# A small download is answered at once (a look for a fed stream of the
# name once held every answer for 0.3 s).
head -c 1000 /dev/urandom > "$data/small.bin"
answer="$("$register" small "$data/small.bin" audio/mpeg)"
echo "$answer" | grep -q '^code 0 ' || { echo "small registration: $answer"; exit 1; }
for _ in 1 2 3 4 5; do
  took="$(curl -s -o /dev/null --max-time 5 -w '%{time_total}' "$url/small")"
  echo "1000 bytes in ${took} s"
  awk -v t="$took" 'BEGIN { exit !(t < 0.1) }' || { echo "a 1000-byte download took $took s"; exit 1; }
done
curl -s -r 100-199 "$url/clip" | cmp - <(tail -c +101 "$data/clip.bin" | head -c 100) \
  || { echo "range 100-199 differs"; exit 1; }
curl -s -r -500 "$url/clip" | cmp - <(tail -c 500 "$data/clip.bin") || { echo "range -500 differs"; exit 1; }
curl -s "$url/clip" | cmp - "$data/clip.bin" || { echo "the whole file differs"; exit 1; }
heads="$(curl -sI "$url/clip")"
echo "$heads" | grep -q $'^Accept-Ranges: bytes\r$' || { echo "no Accept-Ranges: $heads"; exit 1; }
echo "$heads" | grep -q $'^Server: Trellan\r$' || { echo "no Server: $heads"; exit 1; }
echo "$heads" | grep -q $'^Content-Length: 5242880\r$' || { echo "wrong length: $heads"; exit 1; }
curl -sI "$url/empty" | grep -q $'^Content-Length: 1073741824\r$' || { echo "empty file length"; exit 1; }
# A link inside the folders to a file inside them is registered by the
# file's real path; one that leads out is refused.
answer="$("$register" link "$data/link" video/mpeg)"
echo "$answer" | grep -q '^code 0 ' || { echo "link registration: $answer"; exit 1; }
curl -s "$url/link" | cmp - "$data/clip.bin" || { echo "the link's file differs"; exit 1; }
ln -s "$root/outside.bin" "$data/out-link"
answer="$("$register" link "$data/out-link" video/mpeg)"
echo "$answer" | grep -q '^code -2147024891 ' || { echo "link out registered: $answer"; exit 1; }
for name in pipe zero; do
  status="$(curl -s -o /dev/null -w '%{http_code}' "$url/$name" || true)"
  [ "$status" = "404" ] || { echo "$name answered $status, not 404"; exit 1; }
done
kill -TERM "$pid"
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && { echo "the host did not end"; exit 1; }
wait "$pid" || { echo "the host exited with $?"; exit 1; }
pid=""
echo "http downloads in the host ok"
