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

# A caller that asks the stream proxy for the URLs of a search's media: the
# proxy relays the search to the library and answers a URL for each medium
# found, the First steps' video among them, and the player fetches it. Four
# callers at once each get theirs; a search the library cannot read is
# refused, and the proxy answers the next caller as before.
check_stream_urls_of_a_search() {
  local id key search ids i url bytes bad pids
  id="$(step_output GetStreamURL | answer 'a[0][0]' 2>&1 | sed -n 's|.*/M\([^/]*\)/live.*|\1|p')"
  [ -n "$id" ] || { fail "streams" "GetStreamURL of a search" "no medium id in the First steps' URL"; return; }
  key="$(printf %s named-check | md5sum | cut -c1-16 | tr a-f A-F)"
  search="[\"$key\", \"Search\", [\"anna\", \"mediaType=video\", \"title\", \"\", \"title\", 0, 50]]"
  pids=()
  for i in 1 2 3 4; do
    vekcall KivStreamProxy GetStreamURL "$search" >"$out/search-urls-$i" 2>&1 &
    pids+=($!)
  done
  # Only these four: the road has background jobs of its own.
  wait "${pids[@]}"
  for i in 1 2 3 4; do
    ids="$(answer '"\n".join(s[0] for s in a)' <"$out/search-urls-$i" 2>&1 | sed -n 's|^http://[^/]*/[^/]*/[0-9]*/M\([^/]*\)/live\.ts$|\1|p')"
    printf '%s\n' "$ids" | grep -qxF "$id" ||
      { fail "streams" "GetStreamURL of a search, caller $i of 4" "no URL of the video $id in $(cat "$out/search-urls-$i")"; return; }
  done
  url="$(answer '[s[0] for s in a if "/M'"$id"'/" in s[0]][0]' <"$out/search-urls-1" 2>&1)"
  bytes="$(on_player timeout 90 curl -s --max-time 60 "$url" | head -c 200000 | wc -c)"
  [ "${bytes:-0}" -gt 0 ] || fail "streams" "the stream of a search's URL" "$url gave no bytes"
  bad="$(vekcall KivStreamProxy GetStreamURL "[\"$key\", \"Search\", [\"anna\", \"mediaType=video\", 7]]" 2>&1)"
  case "$bad" in
    '{"code":0,'*) fail "streams" "GetStreamURL of a search whose fields are a number" "answered $bad" ;;
  esac
  vekcall KivStreamProxy GetStreamURL "[\"$key\", \"MediumIdList\", [\"$id\"]]" | answer 'a[0][0]' 2>&1 |
    grep -q "/M$id/live.ts" || fail "streams" "GetStreamURL after a refused search" "no URL of $id"
}
