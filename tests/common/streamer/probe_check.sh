#!/usr/bin/env bash
# The HEAD request of a network medium against real servers on loopback:
# lighttpd and the python stand-in. For each URL the probe's MIME type and
# length must be what `curl -sI` reads, and the extension the one the MIME
# type stands for; a redirect loop and a silent server must fail within 11 s.
# Usage: probe_check.sh PROBE STANDIN_SERVER
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
probe="$1"
standin="$2"
lighttpd="$(command -v lighttpd || ls /usr/sbin/lighttpd 2>/dev/null || true)"
[ -n "$lighttpd" ] || kiv_cannot_run "lighttpd is not installed"
command -v curl >/dev/null || kiv_cannot_run "curl is not installed"
command -v python3 >/dev/null || kiv_cannot_run "python3 is not installed"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
export KIV_ROOT="$work/root" HOME="$work/home"
mkdir -p "$KIV_ROOT" "$HOME" "$work/www"
head -c 12345 /dev/urandom >"$work/www/clip.flv"
head -c 4321 /dev/urandom >"$work/www/movie.mov"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/error.log"
mimetype.assign = (".flv" => "video/x-flv", ".mov" => "video/quicktime")
CONF
"$lighttpd" -D -f "$work/lighttpd.conf" & pids+=($!)
python3 "$standin" "$work/requests.log" >"$work/standin.port" & pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/standin.port" ] && curl -s -o /dev/null "http://127.0.0.1:$port/clip.flv" && break
  sleep 0.05
done
sport="$(head -n1 "$work/standin.port")"
[ -n "$sport" ] || { echo "the stand-in did not start"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
field() { sed -n "s/^$1=//p" <<<"$2"; }
curl_header() { curl -sIL "$2" | tr -d '\r' | sed -n "s/^$1: *//Ip" | tail -n1; }

check() { # URL EXPECTED-EXTENSION
  local url="$1" want="$2" out
  out="$("$probe" "$url")" || fail "probe failed on $url"
  local mime length ext
  mime="$(field mime "$out")"; length="$(field length "$out")"; ext="$(field extension "$out")"
  local cmime clength
  cmime="$(curl_header Content-Type "$url")"; clength="$(curl_header Content-Length "$url")"
  [ "$mime" = "$cmime" ] || fail "$url: MIME type '$mime', curl '$cmime'"
  [ "$length" = "${clength:-0}" ] || fail "$url: length '$length', curl '$clength'"
  [ "$ext" = "$want" ] || fail "$url: extension '$ext', wanted '$want'"
  echo "ok $url: $mime $length $ext"
}

check "http://127.0.0.1:$port/clip.flv" flv
check "http://127.0.0.1:$port/movie.mov" mov
check "http://127.0.0.1:$sport/data/x.php?id=3" flv
check "http://127.0.0.1:$sport/data/a.bin?type=video/quicktime&size=777" mov
check "http://127.0.0.1:$sport/data/a.mp3?type=audio/mpeg&size=5" mp3
check "http://127.0.0.1:$sport/redirect/3?type=video/mp4&size=99" mov

bounded() { # URL: must fail, within 11 s, with the URL's extension
  local url="$1" start end out rc
  start=$(kiv_monotonic_ms)
  out="$("$probe" "$url")"; rc=$?
  end=$(kiv_monotonic_ms)
  local ms=$((end - start))
  [ "$rc" = 1 ] || fail "$url: probe exit $rc, wanted 1 (failure)"
  [ "$ms" -le 11000 ] || fail "$url: took $ms ms"
  [ "$(field extension "$out")" = "$2" ] || fail "$url: extension '$(field extension "$out")', wanted '$2'"
  echo "ok $url: failed in $ms ms"
}
bounded "http://127.0.0.1:$sport/loop" ""
bounded "http://127.0.0.1:$sport/silent/s.mp3" mp3

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all probes agree with curl"
