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

data="$root/data"
mkdir "$data"
head -c 5242880 /dev/urandom > "$data/clip.bin"
: > "$data/empty.bin"
mkfifo "$data/pipe"
ln -s "$data/clip.bin" "$data/link"
answer="$("$register" clip "$data/clip.bin" video/mpeg empty "$data/empty.bin" video/mpeg \
  pipe "$data/pipe" video/mpeg zero /dev/zero video/mpeg)"
echo "$answer" | grep -q '^code 0 port [0-9]' || { echo "registration: $answer"; exit 1; }
port="${answer##* }"
url="http://127.0.0.1:$port"

curl -s -r 100-199 "$url/clip" | cmp - <(tail -c +101 "$data/clip.bin" | head -c 100) \
  || { echo "range 100-199 differs"; exit 1; }
curl -s -r -500 "$url/clip" | cmp - <(tail -c 500 "$data/clip.bin") || { echo "range -500 differs"; exit 1; }
curl -s "$url/clip" | cmp - "$data/clip.bin" || { echo "the whole file differs"; exit 1; }
heads="$(curl -sI "$url/clip")"
echo "$heads" | grep -q $'^Accept-Ranges: bytes\r$' || { echo "no Accept-Ranges: $heads"; exit 1; }
echo "$heads" | grep -q $'^Server: Trellan\r$' || { echo "no Server: $heads"; exit 1; }
echo "$heads" | grep -q $'^Content-Length: 5242880\r$' || { echo "wrong length: $heads"; exit 1; }
curl -sI "$url/empty" | grep -q $'^Content-Length: 1073741824\r$' || { echo "empty file length"; exit 1; }
# The symbolic link is registered under its own name, then refused when opened.
answer="$("$register" link "$data/link" video/mpeg)"
echo "$answer" | grep -q '^code 0 ' || { echo "link registration: $answer"; exit 1; }
for name in pipe zero link; do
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
