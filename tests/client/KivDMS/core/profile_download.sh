#!/usr/bin/env bash
# The profile download against a stand-in host on 127.0.0.1: the first start
# fetches /xml/KivDMS.xml into the data folder; curl then asks with the
# stored file's time and gets 304, as the second start (a day later) does.
# Arguments: the profiles host program, kivreg.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../../../support/ci_skip.sh"
host="$1" kivreg="$2"
for tool in curl xmllint python3; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool is missing"
done

export KIV_ROOT HOME
KIV_ROOT="$(mktemp -d)"
HOME="$KIV_ROOT"
work="$KIV_ROOT"
standin=""
cleanup() {
  [ -n "$standin" ] && kill "$standin" 2>/dev/null && wait "$standin" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

cat >"$work/served.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<dma>
  <version>2</version>
  <device><userAgent></userAgent><profile><x>720</x><y>576</y></profile></device>
  <device><userAgent>Xbox</userAgent><alphaSorted>1</alphaSorted></device>
</dma>
XML
touch -d '2 days ago' "$work/served.xml"
python3 "$here/profile_standin.py" "$work/served.xml" "$work/standin.log" "$work/port" &
standin=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || kiv_cannot_run "the stand-in did not start"
port="$(cat "$work/port")"

"$kivreg" set 'Software\Dorvane\Kiv' Version --string 2.1.0 >/dev/null
"$kivreg" set 'Software\Dorvane\Kiv\Config' dms.profileHost --string "127.0.0.1:$port" >/dev/null

stored="$KIV_ROOT/ProgramData/Dorvane/KivDMS/KivDMS.xml"
out="$("$host")"
check "first start downloads" grep -q '^/xml/KivDMS.xml - Mozilla/5.0 (KivDMS Device Info 2) 200$' "$work/standin.log"
check "profiles loaded ($out)" test "$out" = "version=2 profiles=2"
check "stored file is well-formed" xmllint --noout "$stored"
check "no temporary file left" test ! -e "$stored.tmp"
code="$(curl -s -z "$stored" "http://127.0.0.1:$port/xml/KivDMS.xml" -o /dev/null -w '%{http_code}')"
check "curl -z with the stored file gets 304 (got $code)" test "$code" = 304

# A day and a second later the module asks again, with the file's time.
"$kivreg" set 'Software\Dorvane\Kiv\Config' dms.lastUpdate --dword $(( $(date +%s) - 86401 )) >/dev/null
out="$("$host")"
check "second start asks with If-Modified-Since and gets 304" \
  bash -c "sed -n 3p '$work/standin.log' | grep -Eq '^/xml/KivDMS.xml [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT .* 304$'"
check "profiles kept ($out)" test "$out" = "version=2 profiles=2"
check "three requests in all" test "$(wc -l <"$work/standin.log")" -eq 3

[ "$failures" -eq 0 ] || { cat "$work/standin.log"; exit 1; }
