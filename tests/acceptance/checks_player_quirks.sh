# A player's fixes come from what its User-Agent names, seen from outside:
# MPlayer asking for Windows Media gets the fixed probe answer of a Windows
# Media server before any path is looked at, while another player asking the
# same URL (of no registered session) is told to register again.

check_player_quirks() {
  local url base head got
  url="$(step_output GetStreamURL | answer 'a[0][0]' 2>&1)"
  url="${url/127.0.0.1/10.77.0.1}"
  base="$(printf %s "$url" | sed -E 's#^(http://[^/]+)/.*#\1#')"
  case "$base" in
    http://10.77.0.1:*) ;;
    *) fail "players" "the stream proxy's direct port" "no URL in $(step_output GetStreamURL)"; return ;;
  esac
  head="$(on_player curl -s -D - -o /dev/null --max-time 20 -A "MPlayer 1.0rc2-4.2.4" "$base/NOKEY/1/M0/clip.wmv" 2>&1 | tr -d '\r')"
  printf '%s\n' "$head" | head -n 1 | grep -qx 'HTTP/1.0 200 OK' &&
    printf '%s\n' "$head" | grep -qx 'Content-Type: video/x-ms-asf' &&
    printf '%s\n' "$head" | grep -qx 'Server: Cougar/9.00.00.3380' ||
    fail "players" "MPlayer asking for Windows Media" "answered: $(printf '%s' "$head" | head -n 4 | tr '\n' '|')"
  got="$(on_player curl -s -o /dev/null -w '%{http_code}' --max-time 20 -A "Lavf/59.27.100" "$base/NOKEY/1/M0/clip.wmv" 2>&1)"
  [ "$got" = 410 ] || fail "players" "another player asking the same URL" "answered '$got', not 410"
}
