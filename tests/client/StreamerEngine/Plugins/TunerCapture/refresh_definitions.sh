#!/usr/bin/env bash
# The device definitions' downloads against loopback servers:
#  1. the stand-in cuts the definition file's body midway: the installed
#     copy is byte for byte what it was;
#  2. python3 -m http.server serves both files while the local copies are 6
#     and 7 days old: exactly one GET, for the 7-day-old one.
# usage: refresh_definitions.sh TOOL KIVREG STANDIN
set -euo pipefail
source "$(dirname "$0")/../../../../support/ci_skip.sh"
tool=$1 kivreg=$2 standin=$3
command -v python3 >/dev/null || kiv_cannot_run "python3 is needed"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export KIV_ROOT=$work/root HOME=$work/home
mkdir -p "$KIV_ROOT" "$HOME" "$work/install" "$work/served/download"
data=$KIV_ROOT/ProgramData/Dorvane/DeviceDefinitions
mkdir -p "$data"
"$kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$work/install/"

doc() { printf '<devices><device devid="%s" capturename="Card"><capabilities tv="true"/><tv/></device></devices>\n' "$1"; }
wait_port() { # file -> port once the server wrote it
  for _ in $(seq 1 100); do
    [ -s "$1" ] && { head -n1 "$1"; return; }
    sleep 0.05
  done
  echo "no port" >&2; exit 1
}

# 1. A body cut midway leaves the installed copy as it was.
doc old > "$data/DeviceDefinitions.xml"
doc old > "$data/KivDeviceDefinitions.xml"
touch -d '8 days ago' "$data/DeviceDefinitions.xml" "$data/KivDeviceDefinitions.xml"
before=$(sha256sum "$data/DeviceDefinitions.xml" | cut -d' ' -f1)
doc new > "$work/served/DeviceDefinitions.xml"
doc new > "$work/served/KivDeviceDefinitions.xml"
echo cut > "$work/served/mode"
python3 "$standin" "$work/served" "$work/standin.log" > "$work/standin.port" &
pids+=($!)
port=$(wait_port "$work/standin.port")
"$kivreg" set 'Software\Dorvane\Kiv\Config' deviceDefinitions.server --string "http://127.0.0.1:$port"
"$tool" refresh
after=$(sha256sum "$data/DeviceDefinitions.xml" | cut -d' ' -f1)
grep -q '^GET /download/DeviceDefinitions.xml' "$work/standin.log" || { echo "FAIL: the stand-in was not asked"; exit 1; }
[ "$before" = "$after" ] || { echo "FAIL: the installed copy changed after a cut download"; exit 1; }
ls -A "$data" | grep -q '^\.' && { echo "FAIL: a temporary file was left: $(ls -A "$data")"; exit 1; }
echo "cut body: installed copy unchanged ($after)"

# 2. Six days old stays, seven days old is fetched.
touch -d '6 days ago' "$data/DeviceDefinitions.xml"
touch -d '7 days ago 1 minute ago' "$data/KivDeviceDefinitions.xml"
cp "$work/served/DeviceDefinitions.xml" "$work/served/KivDeviceDefinitions.xml" "$work/served/download/"
http_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/served" && exec python3 -m http.server --bind 127.0.0.1 "$http_port" 2> "$work/http.log") &
pids+=($!)
for _ in $(seq 1 100); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $http_port), 0.2)" 2>/dev/null && break
  sleep 0.05
done
"$kivreg" set 'Software\Dorvane\Kiv\Config' deviceDefinitions.server --string "http://127.0.0.1:$http_port"
"$tool" refresh
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
gets=$(grep -c '"GET ' "$work/http.log" || true)
[ "$gets" = 1 ] || { echo "FAIL: $gets GET requests:"; cat "$work/http.log"; exit 1; }
grep -q '"GET /download/KivDeviceDefinitions.xml ' "$work/http.log" || { echo "FAIL: not the 7-day-old file:"; cat "$work/http.log"; exit 1; }
cmp -s "$data/KivDeviceDefinitions.xml" "$work/served/KivDeviceDefinitions.xml" || { echo "FAIL: the old copy was not replaced"; exit 1; }
[ "$(sha256sum "$data/DeviceDefinitions.xml" | cut -d' ' -f1)" = "$after" ] || { echo "FAIL: the 6-day-old copy changed"; exit 1; }
[ "$("$tool" parse)" = 2 ] || { echo "FAIL: the copies do not read"; exit 1; }
echo "refresh: one GET, for the 7-day-old file"
