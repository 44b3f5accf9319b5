#!/usr/bin/env bash
# The root device as control points see it: inside a private network
# namespace with a veth pair, the device starts on one end; an SSDP search
# from the other end finds it, and its description, icons, refusals and the
# registrar's SOAP answer are fetched with curl.
# Arguments: the device host program, kivreg, the build folder.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../netns_prelude.sh"
host="$1" kivreg="$2" build="$3"

kiv_netns_enter KIV_UPNP_NETNS "$@"

kiv_netns_need ip curl xmllint python3
kiv_netns_veth kivdms0 kivdms1 10.89.0
kiv_netns_multicast kivdms0 kivdms1
kiv_netns_accept_own kivdms0 kivdms1

kiv_netns_root
kiv_netns_settings "$kivreg" "$build" 10.89.0.1

kiv_netns_start "$host"
url="$(kiv_netns_await_line URL)"
if [ -z "$url" ]; then
  echo "the device did not start:"; cat "$work/err"
  exit 1
fi
echo "device at $url"
base="${url%/}"

check "UDN stored and shown by kivreg" bash -c "\"$kivreg\" get 'SOFTWARE\\Dorvane\\Kiv\\DMS' UDN | grep -Eq '[0-9a-f]{8}-([0-9a-f]{4}-){3}[0-9a-f]{12}'"

found="$(python3 "$here/ssdp_search.py" 10.89.0.2 urn:schemas-upnp-org:device:MediaServer:1 3)"
echo "search found: $found"
check "the SSDP search lists the device with its description URL" grep -qxF "$url" <<<"$found"

curl -s "$url" >"$work/description.xml"
check "the description parses" xmllint --noout "$work/description.xml"
check "the description declares DMS-1.50" grep -q 'DMS-1.50' "$work/description.xml"
check "the description has three service elements" test "$(grep -o '<service>' "$work/description.xml" | wc -l)" -eq 3

check "the PNG icon is served" cmp -s <(curl -sf "$base/0/0/kivLogo_120.png") "$build/bin/kivLogo_120.png"
check "the JPEG icon is served" cmp -s <(curl -sf "$base/0/0/kivLogo_120.jpg") "$build/bin/kivLogo_120.jpg"
check "a name outside the icons fails" bash -c "! curl -sf '$base/0/0/Kiv' >/dev/null"
# curl and libupnp both resolve the dots: the path becomes /0/bin/Kiv, which
# only the description folder claims. The program itself is never served.
check "a path climbing out of the icons never serves the program" \
  bash -c "! curl -sf --path-as-is '$base/0/0/../bin/Kiv' | cmp -s - '$build/bin/Kiv'"

answer="$(curl -s -d @"$here/isauth.xml" -H 'Content-Type: text/xml; charset="utf-8"' \
  -H 'SOAPACTION: "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1#IsAuthorized"' \
  "$base/MediaReceiverRegistrar/control")"
echo "IsAuthorized: $answer"
check "IsAuthorized answers a typed 1" \
  grep -qF '<Result xmlns:dt="urn:schemas-microsoft-com:datatypes" dt:dt="int">1</Result>' <<<"$answer"

# A SOAP action's connection is kept: the player's next action goes on it.
twice="$(python3 "$here/keep_alive_soap.py" "$base/MediaReceiverRegistrar/control" "$here/isauth.xml" \
  '"urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1#IsAuthorized"' 2>&1)"
echo "two actions on one connection: $twice"
check "both actions are answered and neither answer closes" test "$(grep -cE '^200 - [0-9]+$' <<<"$twice")" -eq 2
check "the second action went on the first one's connection" test "$(awk '{print $3}' <<<"$twice" | sort -u | wc -l)" -eq 1

kiv_netns_finish
