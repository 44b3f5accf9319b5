#!/usr/bin/env bash
# Browse as a player sends it: inside a private network namespace with a
# veth pair, the ContentDirectory starts on one end and curl posts SOAP
# Browse requests from the other; every Result must be well-formed DIDL-Lite.
# Arguments: the browse host program, kivreg, the build folder.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../netns_prelude.sh"
host="$1" kivreg="$2" build="$3"

kiv_netns_enter KIV_UPNP_NETNS "$@"

kiv_netns_need ip curl xmllint python3
kiv_netns_veth kivcd0 kivcd1 10.90.0
kiv_netns_accept_own kivcd0 kivcd1

kiv_netns_root
# Installed profiles: a default one and a player that sorts by title itself,
# told apart by X-AV-Client-Info or, without it, the User-Agent.
mkdir -p "$work/install/bin"
cat >"$work/install/bin/KivDMS.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<dma><version>1</version>
<device><userAgent></userAgent><profile><x>720</x><y>576</y></profile><alphaSorted>0</alphaSorted></device>
<device><userAgent>Sorter</userAgent><profile><x>720</x><y>576</y></profile><alphaSorted>1</alphaSorted></device>
</dma>
XML
kiv_netns_settings "$kivreg" "$work/install" 10.90.0.1 2.1.0

kiv_netns_start "$host"
url="$(kiv_netns_await_line URL)"
if [ -z "$url" ]; then
  echo "the browse host did not start:"; cat "$work/err"
  exit 1
fi
base="${url%/}"
echo "device at $base"

browse() { # object id, flag, output file, then extra curl arguments
  local id="$1" flag="$2" answer="$3"
  shift 3
  cat >"$work/request.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>$id</ObjectID><BrowseFlag>$flag</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>
XML
  curl -s --max-time 10 -d @"$work/request.xml" -H 'Content-Type: text/xml; charset="utf-8"' \
    -H 'SOAPACTION: "urn:schemas-upnp-org:service:ContentDirectory:1#Browse"' \
    -A 'Kiv-Test-Player/1.0' "$@" "$base/ContentDirectory/control" >"$answer"
}
browse 0 BrowseMetadata "$work/root.xml"
argument "$work/root.xml" Result >"$work/root-didl.xml"
echo "root: $(cat "$work/root-didl.xml")"
check "the root's Result is well-formed" xmllint --noout "$work/root-didl.xml"
check "the root names no parent (-1)" grep -qF 'id="0" parentID="-1"' "$work/root-didl.xml"
check "the root counts one" test "$(argument "$work/root.xml" TotalMatches)" = 1

browse 1 BrowseDirectChildren "$work/children.xml"
argument "$work/children.xml" Result >"$work/children-didl.xml"
echo "children: $(cat "$work/children-didl.xml")"
check "a page with the same track twice is answered" test "$(argument "$work/children.xml" NumberReturned)" = 2
check "its Result is well-formed" xmllint --noout "$work/children-didl.xml"
check "both items are listed" test "$(grep -o '<item ' "$work/children-didl.xml" | wc -l)" -eq 2
check "the title's specials are escaped" grep -qF 'Rock &apos;n&apos; &quot;Roll&quot; &amp; &lt;Blues&gt;' "$work/children-didl.xml"

numbered() { # answer file: whether the titles carry their positions
  argument "$1" Result | grep -qF '<dc:title>1. Rock'
}
browse 1 BrowseDirectChildren "$work/header.xml" -H 'X-AV-Client-Info: av=5.0; cn="Sorter"'
check "X-AV-Client-Info picks the sorting player's profile" numbered "$work/header.xml"
browse 1 BrowseDirectChildren "$work/agent.xml" -H 'User-Agent: Sorter/2'
check "without it the User-Agent picks it" numbered "$work/agent.xml"
browse 1 BrowseDirectChildren "$work/both.xml" -H 'User-Agent: Sorter/2' -H 'X-AV-Client-Info: Plain'
unnumbered() { ! numbered "$1"; }
check "X-AV-Client-Info wins over the User-Agent" unnumbered "$work/both.xml"
check "other players get plain titles" unnumbered "$work/children.xml"

browse nowhere BrowseMetadata "$work/unknown.xml"
check "an unknown id answers 701" grep -q '<errorCode>701</errorCode>' "$work/unknown.xml"
browse 1 browsemetadata "$work/flag.xml"
check "a flag in other letters answers 402" grep -q '<errorCode>402</errorCode>' "$work/flag.xml"

kiv_netns_finish
