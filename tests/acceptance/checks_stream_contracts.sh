# The command-line client's named answer of the stream proxy's URLs: a
# session registered as the README does it, its URL read by the answer's
# field names gives what its slots give.
check_vekcall_named_streams() {
  local id key request slots named
  id="$(step_output GetStreamURL | answer 'a[0][0]' 2>&1 | sed -n 's|.*/M\([^/]*\)/live.*|\1|p')"
  [ -n "$id" ] || { fail "tools" "vekcall --named GetStreamURL" "no medium id in the First steps' URL"; return; }
  vekcall KivStreamProxy RegisterProfile '["anna", "named-check", "", "127.0.0.1", {"videoTransport": "http", "videoContainer": "mpegts", "videoExtension": "ts", "videoCodec": "h264", "audioCodec": "aac", "x": "640", "y": "360", "bitrate": "1200"}, "", 1800, 0, null, true]' >"$out/named-profile" 2>&1
  grep -q '^{"code":0,' "$out/named-profile" ||
    { fail "tools" "RegisterProfile for the named answer" "$(cat "$out/named-profile")"; return; }
  key="$(printf %s named-check | md5sum | cut -c1-16 | tr a-f A-F)"
  request="[\"$key\", \"MediumIdList\", [\"$id\"]]"
  slots="$(vekcall KivStreamProxy GetStreamURL "$request" | answer '"%s %d" % (a[0][0], a[0][1])' 2>&1)"
  named="$(vekcall --named KivStreamProxy GetStreamURL "$request" |
    answer '"%s %d" % (a["streams"][0]["url"], a["streams"][0]["kbps"])' 2>&1)"
  case "$slots" in
    http://*) [ "$named" = "$slots" ] || fail "tools" "vekcall --named GetStreamURL" "named '$named', by slots '$slots'" ;;
    *) fail "tools" "GetStreamURL by slots" "answered '$slots'" ;;
  esac
}
