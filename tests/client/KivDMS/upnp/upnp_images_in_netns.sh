#!/usr/bin/env bash
# The "/images/" folder as players see it: inside a private network
# namespace with a veth pair, the web server starts on one end with a test
# image source; curl and wrk fetch from the other end. Issued URLs are
# served; ids that were never handed out are not found.
# Arguments: the image host program, kivreg, the build folder.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../netns_prelude.sh"
host="$1" kivreg="$2" build="$3"

kiv_netns_enter KIV_UPNP_NETNS "$@"

kiv_netns_need ip curl wrk
kiv_netns_veth kivimg0 kivimg1 10.94.0
kiv_netns_accept_own kivimg0 kivimg1

kiv_netns_root
kiv_netns_settings "$kivreg" "$build" 10.94.0.1

status() { curl -s -o /dev/null -w '%{http_code}' --interface 10.94.0.2 "$@"; }

kiv_netns_start "$host"
folder="$(kiv_netns_await_line FOLDER)"
if [ -z "$folder" ]; then
  echo "the web server did not start:"; cat "$work/err"
  exit 1
fi
local_url="$(sed -n 's/^LOCAL //p' "$work/out")"
remote_url="$(sed -n 's/^REMOTE //p' "$work/out")"
echo "images at $folder: $local_url $remote_url"

head="$(curl -sI --interface 10.94.0.2 "$local_url")"
echo "$head" | head -1
check "an issued local id answers 200" grep -q '^HTTP/1\.[01] 200' <<<"$head"
check "a .jpg answers Content-Type image/jpeg" grep -qi '^Content-Type: image/jpeg\s*$' <<<"$head"
check "an image answers transferMode.dlna.org Interactive" grep -qi '^transferMode.dlna.org: Interactive\s*$' <<<"$head"
check "contentFeatures.dlna.org only when asked for" bash -c "! grep -qi '^contentFeatures.dlna.org' <<<\"\$1\"" _ "$head"
asked="$(curl -sI --interface 10.94.0.2 -H 'getcontentFeatures.dlna.org: 1' "$local_url")"
check "asked for, contentFeatures.dlna.org is the protocolInfo's fourth field" \
  grep -qi '^contentFeatures.dlna.org: DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01\s*$' <<<"$asked"
check "a GET asked for the features answers them too" bash -c "curl -s -D - -o /dev/null --interface 10.94.0.2 \
  -H 'getcontentFeatures.dlna.org: 1' -H 'transferMode.dlna.org: Interactive' '$local_url' | \
  grep -qi '^contentFeatures.dlna.org: DLNA.ORG_PN=JPEG_SM'"
check "the picture's bytes arrive" bash -c "curl -s --interface 10.94.0.2 '$local_url' | grep -q '^picture F\*/srv/pictures/cover 1.jpg.jpg 160x160;'"
check "an issued remote URL answers 200 as image/png" \
  bash -c "curl -sI --interface 10.94.0.2 '$remote_url' | grep -qi '^Content-Type: image/png'"
box="${folder}w/160/h/160/t/false/u/false"
check "a local file id never issued is not found" test "$(status -I "$box/F*%2Fetc%2Fpasswd.jpg")" = 404
check "a URL as id is not found" test "$(status -I "$box/http%3A//10.94.0.2/x.jpg")" = 404
check "an id never issued is not found" test "$(status -I "$box/12345.jpg")" = 404
check "an unknown remote key is not found" test "$(status "${folder}w/160/h/160/t/false/u/true/abc.jpg")" = 404
check "a zero box is not found" test "$(status "${folder}w/0/h/160/t/false/u/false/x.jpg")" = 404

wrk -t4 -c8 -d10s "$local_url" >"$work/wrk" 2>&1
cat "$work/wrk"
check "wrk made requests" grep -Eq '^ +[1-9][0-9]* requests in' "$work/wrk"
check "wrk saw no non-2xx answers" bash -c "! grep -q 'Non-2xx' '$work/wrk'"
check "wrk saw no socket errors" bash -c "! grep -q 'Socket errors' '$work/wrk'"
check "the picture is still served after the load" test "$(status "$local_url")" = 200

# Started again, the folder has issued nothing: the URLs handed out before still answer.
exec 3>&-
wait
rm -f "$work/in" "$work/out"
kiv_netns_start "$host" again
check "the web server started again" test -n "$(kiv_netns_await_line FOLDER)"
check "a local URL handed out before the restart answers 200" test "$(status "$local_url")" = 200
check "a remote URL handed out before the restart answers 200 as image/png" \
  bash -c "curl -sI --interface 10.94.0.2 '$remote_url' | grep -qi '^Content-Type: image/png'"
check "the remote URL's picture is the one handed out" \
  bash -c "curl -s --interface 10.94.0.2 '$remote_url' | grep -q '^picture http://10.89.0.9/art.png?size=160&v=2.png 160x160;'"

kiv_netns_finish
