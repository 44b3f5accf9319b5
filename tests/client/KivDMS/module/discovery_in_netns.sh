#!/usr/bin/env bash
# The media server module as players meet it: inside a private network
# namespace with a veth pair, the module (with stand-ins of the other
# modules on the bus) starts its device on one end; from the other end
# gssdp-discover finds it under its friendly name, curl posts a Search and
# GetProtocolInfo, and once the switch is off nothing answers any more.
# Arguments: the module host program, kivreg, the build folder.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../netns_prelude.sh"
host="$1" kivreg="$2" build="$3"

kiv_netns_enter KIV_UPNP_NETNS "$@"

kiv_netns_need ip curl python3 gssdp-discover nm
kiv_netns_veth kivd0 kivd1 10.92.0
kiv_netns_multicast kivd0 kivd1
kiv_netns_accept_own kivd0 kivd1

kiv_netns_root
kiv_netns_settings "$kivreg" "$build" 10.92.0.1 2.1.0

check "KivDMS.so shows only KivMain and Close" \
  test "$(nm -D --defined-only "$build/bin/KivDMS.so" | awk '{print $3}' | sort | tr '\n' ' ')" = "Close KivMain "

kiv_netns_start "$host"
await() { # the answer line's first word; sets url on UP
  local want="$1" line
  for _ in $(seq 1 200); do
    line="$(tail -n 1 "$work/out" 2>/dev/null)"
    case "$line" in "$want"*) url="${line#UP }"; return 0 ;; esac
    sleep 0.1
  done
  return 1
}
url=""
if ! await UP; then
  echo "the module did not start:"; cat "$work/out" "$work/err"
  exit 1
fi
base="${url%/}"
echo "device at $base"

discover() { gssdp-discover -i kivd1 --timeout=3 -t urn:schemas-upnp-org:device:MediaServer:1 2>/dev/null; }
discover >"$work/found.txt"
location="$(sed -n 's/.*Location: *//p' "$work/found.txt" | head -n 1 | tr -d '\r')"
check "gssdp-discover finds the media server" test -n "$location"
curl -s --max-time 5 "$location" >"$work/description.xml"
check "its friendly name is Kiv: <host> (<login>)" \
  grep -qF "<friendlyName>Kiv: $(hostname) (user1)</friendlyName>" "$work/description.xml"

soap() { # service, action, arguments, output file
  cat >"$work/request.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:$2 xmlns:u="urn:schemas-upnp-org:service:$1:1">$3</u:$2></s:Body></s:Envelope>
XML
  curl -s --max-time 10 -d @"$work/request.xml" -H 'Content-Type: text/xml; charset="utf-8"' \
    -H "SOAPACTION: \"urn:schemas-upnp-org:service:$1:1#$2\"" "$base/$1/control" >"$4"
}
classes() { # DIDL text on stdin: the upnp:class of each item, one a line
  python3 -c '
import sys, xml.etree.ElementTree as ET
ns = {"d": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/", "upnp": "urn:schemas-upnp-org:metadata-1-0/upnp/"}
for item in ET.fromstring(sys.stdin.read()).findall("d:item", ns):
    print(item.find("upnp:class", ns).text)'
}

soap ContentDirectory Search '<ContainerID>1</ContainerID><SearchCriteria>upnp:class derivedfrom &quot;object.item.audioItem&quot;</SearchCriteria><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria>+dc:title</SortCriteria>' "$work/search.xml"
argument "$work/search.xml" Result | classes >"$work/classes.txt"
echo "search: $(tr '\n' ' ' <"$work/classes.txt")"
check "Search answers the four audio items" test "$(wc -l <"$work/classes.txt")" -eq 4
check "and only audio items" test -z "$(grep -v '^object.item.audioItem' "$work/classes.txt")"
check "TotalMatches counts them" test "$(argument "$work/search.xml" TotalMatches)" = 4

soap ConnectionManager GetProtocolInfo '' "$work/protocols.xml"
source="$(argument "$work/protocols.xml" Source)"
check "GetProtocolInfo lists the formats sent" grep -qF 'http-get:*:audio/mpeg:DLNA.ORG_PN=MP3' <<<"$source"
check "and the sink list is empty" test -z "$(argument "$work/protocols.xml" Sink)"

"$kivreg" set 'Software\Dorvane\Kiv\DMS' DMSenable --dword 0 >/dev/null
echo off >&3
check "SetUPnPAVMediaServer false takes the device down" await DOWN
discover >"$work/gone.txt"
check "gssdp-discover finds nothing any more" test -z "$(grep -i 'Location' "$work/gone.txt")"
echo on >&3
check "and true brings it back" await UP

kiv_netns_finish
