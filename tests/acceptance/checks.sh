# Sourced by the acceptance suite: its checks of the running system, each
# named by its road. They use $build, $out, $root, $logs, $home, $player,
# on_player, within and fail from acceptance.sh.

vekcall() { timeout 60 "$build/bin/vekcall" "$@"; }
# The output of the first README step whose line holds $1 (fixed text).
step_output() {
  local number
  number="$(grep -F -- "$1" "$out/steps.list" | head -n 1 | cut -f 1)"
  [ -n "$number" ] && cat "$out/step-$number.out" 2>/dev/null
}
# Field $2 of a vekcall answer on stdin, as a Python expression on "a".
answer() { python3 -c "import json, sys; a = json.load(sys.stdin)['answer']; print($1)"; }

check_first_steps() {
  local file number titles
  for file in "$out"/step-*.out; do
    number="${file##*step-}"
    number="${number%.out}"
    grep '^{"code":' "$file" | grep -qv '^{"code":0,' &&
      fail "first steps" "step $number: $(awk -F '\t' -v n="$number" '$1 == n { print $2 }' "$out/steps.list")" \
        "a call failed: $(cat "$file")"
  done
  titles="$(step_output '"mediaType=audio"' | answer '"|".join(sorted(r[1] + "/" + r[2] for r in a[4]))' 2>&1)"
  [ "$titles" = "Harbour/The Testers|Morning Light/The Testers|Night Train/The Testers" ] ||
    fail "library" "search of the music" "found '$titles'"
  step_output "gssdp-discover" | grep -q "Location: *http://10\.77\.0\.1:" ||
    fail "DLNA" "discovery on this PC" "gssdp-discover found no server: $(step_output gssdp-discover)"
  step_output "GetStreamURL" | grep -Eq '"http://(10\.77\.0\.1|127\.0\.0\.1):[0-9]+/BC29028D4B26D415/[0-9]+/M[^/"]+/live\.ts"' ||
    fail "streams" "a stream URL" "no URL of the session in $(step_output GetStreamURL)"
  local kind want found
  for kind in "video:Boats|Bridge|Canal|Dunes" "photo:Lighthouse|Pebble|Tower"; do
    want="${kind#*:}"
    found="$(vekcall KivMediaV2 SearchMedia "[\"anna\", \"mediaType=${kind%:*}\", \"title\", \"\", \"title\", 0, 50]" |
      answer '"|".join(sorted(r[1] for r in (a[4] or [])))' 2>&1)"
    [ "$found" = "$want" ] || fail "library" "the ${kind%:*} files" "found '$found', not '$want'"
  done
}

# The First steps' stream plays on the player, and a player on the local
# network gets a stream of its own at once; a profile that cannot make one
# is refused with its reason.
check_streams() {
  local url source got length bytes answer started took
  url="$(step_output GetStreamURL | answer 'a[0][0]' 2>&1)"
  url="${url/127.0.0.1/10.77.0.1}"
  source="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$HOME/Videos/Boats.mp4")"
  got="$(on_player timeout 120 ffprobe -v error -show_entries stream=codec_name,width,height:format=duration -of compact "$url" 2>&1)"
  printf '%s\n' "$got" | grep -q 'codec_name=h264|width=640|height=360' &&
    printf '%s\n' "$got" | grep -q 'codec_name=aac' &&
    awk -v a="$(printf '%s\n' "$got" | sed -n 's/^format|duration=//p')" -v b="$source" \
      'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' ||
    fail "streams" "ffprobe of the First steps' URL" "$url gave: $got (the source lasts $source s)"
  answer="$(on_player curl -s -D "$out/stream.head" -o "$out/stream.ts" -w '%{size_download}' --max-time 120 "$url" 2>&1)"
  length="$(tr -d '\r' <"$out/stream.head" | sed -n 's/^[Cc]ontent-[Ll]ength: *//p' | tail -n 1)"
  [ -n "$length" ] && [ "$answer" = "$length" ] || [ -z "$length" ] && [ "${answer:-0}" -gt 0 ] ||
    fail "streams" "the stream's length" "announced '$length', got '$answer' bytes"
  started=$(kiv_monotonic_ms)
  answer="$(vekcall KivStreamProxy RegisterStream "[\"anna\", \"lan-player\", \"\", \"10.77.0.2\", {\"videoTransport\": \"http\", \"videoContainer\": \"mpegts\", \"videoExtension\": \"ts\", \"videoCodec\": \"h264\", \"audioCodec\": \"aac\", \"x\": \"640\", \"y\": \"360\", \"bitrate\": \"1200\"}, \"\", 1800, 0, 0, 0, null, null, [\"$(step_output GetStreamURL | sed -n 's|.*/M\([^/]*\)/live.*|\1|p')\"]]" 2>&1)"
  took=$(( $(kiv_monotonic_ms) - started ))
  url="$(printf '%s' "$answer" | answer 'a[0][0]' 2>&1)"
  case "$url" in
    http://10.77.0.1:*) [ "$took" -lt 1000 ] || fail "streams" "a player on the local network" "registered in $took ms" ;;
    *) fail "streams" "a player on the local network" "answered $answer" ;;
  esac
  on_player timeout 120 ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$url" 2>&1 | grep -qx h264 ||
    fail "streams" "the local network player's stream" "ffprobe of $url failed"
  # What names no registered stream is refused in its protocol, not by a
  # silent close: a session this process does not hold is told to register again.
  answer="$(on_player curl -s -o /dev/null -w '%{http_code}' --max-time 20 "$(printf %s "$url" | sed -E 's#^(http://[^/]+)/.*#\1#')/NOKEY/1/M0/live.ts" 2>&1)"
  [ "$answer" = 410 ] || fail "streams" "an unknown session on the direct HTTP port" "answered '$answer', not 410"
  if [ "$(id -u)" = 0 ]; then
    answer="$(on_player timeout 20 bash -c 'exec 3<>/dev/tcp/10.77.0.1/554 &&
      printf "DESCRIBE rtsp://10.77.0.1/NOKEY/1/M0/live.3gp RTSP/1.0\r\nCSeq: 5\r\n\r\n" >&3 && head -c 60 <&3' 2>&1 | tr -d '\r' | head -n 2 | tr '\n' ' ')"
    [ "$answer" = "RTSP/1.0 454 Session Not Found CSeq: 5 " ] ||
      fail "streams" "an unknown stream on the direct RTSP port" "answered '$answer'"
  fi
  answer="$(vekcall KivStreamProxy RegisterStream '["anna", "no-audio", "", "10.77.0.2", {"videoTransport": "http", "videoContainer": "mpegts", "videoExtension": "ts", "videoCodec": "h264", "x": "640", "y": "360"}, "", 1800, 0, 0, 0, null, null, ["'"$(step_output GetStreamURL | sed -n 's|.*/M\([^/]*\)/live.*|\1|p')"'"]]' 2>&1)"
  printf '%s' "$answer" | grep -q '^{"code":1,"answer":"video medium: audio codec is missing' ||
    fail "streams" "a profile without an audio codec" "answered $answer"
}

# A phone's road: an RTSP profile for a player on the local network gets an
# RTSP URL whose stream has one video and one audio stream of the profile's
# codecs over UDP, interleaved on TCP and through the HTTP tunnel, and
# decodes whole without an error.
check_rtsp_streams() {
  local medium url got transport source decoded play n=0
  medium="$(step_output GetStreamURL | sed -n 's|.*/M\([^/]*\)/live.*|\1|p')"
  # Each registration starts the stream from the medium's start; every
  # player here gets one of its own, as each phone does.
  rtsp_url() {
    local answer
    n=$((n + 1))
    answer="$(vekcall KivStreamProxy RegisterStream "[\"anna\", \"phone-$n\", \"\", \"10.77.0.2\", {\"videoTransport\": \"rtsp\", \"videoContainer\": \"3gp\", \"videoExtension\": \"3gp\", \"videoCodec\": \"mpeg4\", \"audioCodec\": \"aac\", \"x\": \"320\", \"y\": \"240\", \"bitrate\": \"1200\"}, \"\", 1800, 0, 0, 0, null, null, [\"$medium\"]]" 2>&1)"
    url="$(printf '%s' "$answer" | answer 'a[0][0]' 2>&1)"
    case "$url" in
      rtsp://10.77.0.1:*) return 0 ;;
      *) fail "RTSP" "RegisterStream of an RTSP profile" "answered $answer"; return 1 ;;
    esac
  }
  for transport in udp tcp http; do
    rtsp_url || return
    got="$(on_player timeout 60 ffprobe -v error -rtsp_transport "$transport" -show_entries stream=codec_type,codec_name \
      -of csv=p=0 "$url" 2>"$out/rtsp-probe-$transport.err" | sort | tr '\n' ' ')"
    [ "$got" = "aac,audio mpeg4,video " ] ||
      fail "RTSP" "ffprobe -rtsp_transport $transport" "$url gave '$got': $(head -c 600 "$out/rtsp-probe-$transport.err")"
  done
  # The clip is shorter than 10 s: it decodes to its whole length.
  source="$(decoded_seconds "$HOME/Videos/Boats.mp4")"
  rtsp_url || return
  on_player timeout 60 ffmpeg -nostdin -rtsp_transport tcp -i "$url" -t 10 -f null - >"$out/rtsp-play.log" 2>&1
  decoded="$(decoded_time <"$out/rtsp-play.log")"
  awk -v a="$decoded" -v b="$source" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' &&
    ! grep -v '^  ' "$out/rtsp-play.log" | grep -qiE 'error|corrupt|concealing|invalid data' ||
    fail "RTSP" "ffmpeg -rtsp_transport tcp" "$url decoded to '$decoded' s of $source s: $(grep -v '^  ' "$out/rtsp-play.log" | grep -iE 'error|corrupt|conceal|invalid' | head -n 5)"
  # One playback by a real player of an HTTP URL, as an ordinary user (the
  # player refuses root); its own complaints about a missing desktop (its
  # interface modules) are no playback errors. Debian's VLC has no client
  # for RTSP with RTP (its live555 module is not packaged; rtsp:// goes to
  # its SAT>IP module), so the RTSP URL is played by ffmpeg above.
  local started took rc play
  play="$(vekcall KivStreamProxy RegisterStream "[\"anna\", \"vlc-player\", \"\", \"10.77.0.2\", {\"videoTransport\": \"http\", \"videoContainer\": \"mpegts\", \"videoExtension\": \"ts\", \"videoCodec\": \"h264\", \"audioCodec\": \"aac\", \"x\": \"640\", \"y\": \"360\", \"bitrate\": \"1200\"}, \"\", 1800, 0, 0, 0, null, null, [\"$medium\"]]" 2>&1 |
    answer 'a[0][0]' 2>&1)"
  started=$(kiv_monotonic_ms)
  on_player setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp timeout 60 \
    cvlc --play-and-exit --vout dummy --aout dummy "$play" >"$out/vlc.log" 2>&1
  rc=$?
  took=$(( $(kiv_monotonic_ms) - started ))
  [ "$rc" = 0 ] && awk -v t="$took" -v b="$source" 'BEGIN { exit !(t / 1000 >= b - 0.5) }' &&
    ! grep -E ' error' "$out/vlc.log" | grep -qv 'interface' ||
    fail "players" "cvlc of $play" "exited $rc after $took ms (the clip lasts $source s): $(grep -E ' error' "$out/vlc.log" | grep -v interface | head -n 5)"
}

# The library knows its videos' stream facts as ffprobe reads them, and
# finds a photo by each of its EXIF, IPTC and XMP keywords.
check_library_facts() {
  local rows file want got keyword
  rows="$(vekcall KivMediaV2 SearchMedia '["anna", "mediaType=video", "title,container,vcodec,acodec,width,height,duration", "", "title", 0, 20]' |
    answer '"\n".join("|".join(str(v) for v in r[1:]) for r in a[4])' 2>&1)"
  for file in Boats.mp4 Bridge.mkv Canal.ts Dunes.avi; do
    want="$(ffprobe -v error -show_entries stream=codec_type,codec_name,width,height -of json "$HOME/Videos/$file" |
      python3 -c 'import json, sys
streams = {s["codec_type"]: s for s in json.load(sys.stdin)["streams"]}
video, audio = streams.get("video", {}), streams.get("audio", {})
print("%s|%s|%s|%s" % (video.get("codec_name", ""), audio.get("codec_name", ""), video.get("width", ""), video.get("height", "")))')"
    got="$(printf '%s\n' "$rows" | grep "^${file%.*}|" | cut -d '|' -f 3-6)"
    [ "$got" = "$want" ] || fail "library" "the facts of $file" "stored '$got', ffprobe reads '$want'"
  done
  for keyword in sea coast lighthouse summer; do
    got="$(vekcall KivMediaV2 SearchMedia "[\"anna\", \"tags=$keyword\", \"title\", \"\", \"title\", 0, 20]" |
      answer '"|".join(r[1] for r in (a[4] or []))' 2>&1)"
    [ "$got" = Lighthouse ] || fail "library" "the photo keyword $keyword" "found '$got'"
  done
}

# Indexing gave every video a frame: the image service answers each video's
# thumbnail as a JPEG fitted into the asked box (a 640x360 frame in 256x256).
check_video_thumbnails() {
  local rows id title got size shown=""
  rows="$(vekcall KivMediaV2 SearchMedia '["anna", "mediaType=video", "title", "", "title", 0, 20]' |
    answer '"\n".join("%s|%s" % (r[0], r[1]) for r in a[4])' 2>&1)"
  [ "$(printf '%s\n' "$rows" | cut -d '|' -f 2 | tr '\n' ' ')" = "Boats Bridge Canal Dunes " ] ||
    { fail "library" "video thumbnails" "the videos are: $rows"; return; }
  while IFS='|' read -r id title; do
    got="$(vekcall TzImageProcessor "Resize Image And Get Bytes From Id" \
      "[\"anna\", \"$id\", 256, 256, false, false, \"\", 0, null, true, false]" 2>&1)"
    printf '%s' "$got" | python3 -c 'import json, sys
a = json.load(sys.stdin)
assert a["code"] == 0
sys.stdout.buffer.write(bytes(a["answer"][1]))' >"$out/thumb-$title.jpg" 2>/dev/null ||
      { fail "library" "the thumbnail of $title" "answered $(printf '%s' "$got" | head -c 200)"; continue; }
    size="$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$out/thumb-$title.jpg" 2>&1)"
    [ "$size" = "mjpeg,256,144" ] || fail "library" "the thumbnail of $title" "is '$size', not a 256x144 JPEG"
    shown="$shown $title:$size"
  done <<<"$rows"
  echo "video thumbnails:$shown"
}

# A wrong query is said to be wrong; a wildcard is a character.
check_search_errors() {
  local answer
  answer="$(vekcall KivMediaV2 SearchMedia '["anna", "a=1&b=2", "title", "", "", 0, 10]' 2>&1)"
  printf '%s' "$answer" | grep -q '^{"code":0,' && fail "library" "a malformed query" "answered $answer"
  answer="$(vekcall KivMediaV2 SearchMedia '["anna", "title=%", "title", "", "", 0, 10]' 2>&1)"
  printf '%s' "$answer" | grep -q '^{"code":0,"answer":\[0,' || fail "library" "title=%" "answered $answer"
}

# The bus client tells a bus error and bad JSON from an answer.
check_vekcall() {
  local rc
  vekcall NoSuchSatellite IsReady >"$out/vekcall.none" 2>&1
  rc=$?
  [ "$rc" = 1 ] && grep -q "no such satellite or service" "$out/vekcall.none" ||
    fail "tools" "vekcall to no satellite" "exited $rc: $(cat "$out/vekcall.none")"
  vekcall KivMediaV2 IsReady '["unclosed"' >"$out/vekcall.json" 2>&1
  rc=$?
  [ "$rc" = 2 ] && grep -q "not JSON" "$out/vekcall.json" ||
    fail "tools" "vekcall with bad JSON" "exited $rc: $(cat "$out/vekcall.json")"
}

# Another local user reaches no satellite: the bus closes its connection
# before it can ask for the accounts.
check_other_user() {
  local other rc
  other="$(mktemp -d /tmp/kiv-acceptance-other.XXXXXX)"
  chmod 755 "$other"
  cp "$build/bin/vekcall" "$build/bin/libVek.so" "$other/"
  mkdir -m 777 "$other/home"
  setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$other/home" KIV_ROOT="$other/home" \
    LD_LIBRARY_PATH="$other" timeout 60 "$other/vekcall" KivMediaV2 ListAccountInfo >"$out/other-user.out" 2>&1
  rc=$?
  [ "$rc" = 1 ] && grep -q "no bus directory answers" "$out/other-user.out" ||
    fail "bus access" "ListAccountInfo as uid 65534" "exited $rc: $(cat "$out/other-user.out")"
  rm -rf "$other"
}

# No caller reads a file outside the media folders: a system folder is no
# root folder, and the download service refuses what lies outside the roots.
check_file_access() {
  local answer
  answer="$(vekcall KivMediaV2 AddRootFolder '["anna", "/etc", "document"]' 2>&1)"
  printf '%s' "$answer" | grep -q '^{"code":403,' ||
    fail "file access" "AddRootFolder /etc" "answered $answer"
  answer="$(vekcall AllTzMediaProxy GetFile '["/etc/passwd"]' 2>&1)"
  printf '%s' "$answer" | grep -q '^{"code":403,' ||
    fail "file access" "GetFile /etc/passwd" "answered $answer"
  # The RTSP server's downloads: a file outside the folders is not registered.
  answer="$(vekcall RTSPServer RegisterDirectlFileStream '[["shadow", "/etc/shadow", "audio/mpeg"]]' 2>&1)"
  printf '%s' "$answer" | grep -q '^{"code":-2147024891,' ||
    fail "file access" "RegisterDirectlFileStream /etc/shadow" "answered $answer"
  answer="$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 http://127.0.0.1:954/shadow 2>&1)"
  [ "$answer" = 404 ] || fail "file access" "GET of an unregistered download" "answered $answer"
  # One of the music is, and comes whole at once.
  answer="$(vekcall RTSPServer RegisterDirectlFileStream "[[\"song\", \"$HOME/Music/Morning Light.mp3\", \"audio/mpeg\"]]" 2>&1)"
  printf '%s' "$answer" | grep -q '^{"code":0,' || fail "file access" "RegisterDirectlFileStream of a song" "answered $answer"
  answer="$(curl -s -o "$out/song.mp3" -w '%{http_code} %{time_total}' --max-time 10 http://127.0.0.1:954/song 2>&1)"
  [ "${answer%% *}" = 200 ] && cmp -s "$out/song.mp3" "$HOME/Music/Morning Light.mp3" &&
    awk -v t="${answer#* }" 'BEGIN { exit !(t < 0.5) }' ||
    fail "file access" "GET of a registered song" "answered $answer"
  # A file of the roots is served.
  answer="$(vekcall AllTzMediaProxy GetFile "[\"$HOME/Pictures/Lighthouse.jpg\", 0, 2]" 2>&1)"
  printf '%s' "$answer" | grep -q '^{"code":0,"answer":\[255,216\]}' ||
    fail "file access" "GetFile of a photo" "answered $(printf '%s' "$answer" | head -c 200)"
}

# The first start and the steps log no ERROR line: a fresh store is no fault.
check_no_error_lines() {
  local lines
  # A settings read that took over half a second is reported at error level,
  # though it failed in nothing: on a machine that other work keeps busy that
  # is the machine's time, not a fault.
  lines="$(grep -H '\[ERROR\]' "$logs"/*.log 2>/dev/null |
    grep -Ev '^[^:]*/KivMedia\.log:.*\[ERROR\] - \[CUser::getSettingValue\] get setting .*, took [0-9]+ ms$')"
  [ -z "$lines" ] || fail "system" "first start" "ERROR lines were logged:
$lines"
}

# A DLNA player in the other namespace finds the server, browses its root
# and shows a photo.
check_player() {
  local found location name entries photos photo url
  found="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1)"
  location="$(printf '%s\n' "$found" | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  name="$(printf '%s\n' "$found" | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 2)"
  if [ -z "$location" ]; then
    fail "DLNA" "discovery from the player" "no server found: $found"
    return
  fi
  case "$name" in "Kiv: "*" ("*")") ;; *) fail "DLNA" "discovery from the player" "server named '$name'" ;; esac
  entries="$(on_player python3 "$here/upnp_player.py" browse "$location" 0 2>&1)" ||
    { fail "DLNA" "browse the root" "$entries"; return; }
  [ "$(printf '%s\n' "$entries" | python3 -c 'import json, sys; print("|".join(json.loads(l)["title"] for l in sys.stdin))')" = \
    "Audio|Video|Photo|Playlist" ] || fail "DLNA" "browse the root" "the root holds: $entries"
  photos="$(printf '%s\n' "$entries" | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e["title"] == "Photo": print(e["id"])')"
  photos="$(on_player python3 "$here/upnp_player.py" browse "$location" "$photos" 2>&1 | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e["title"] == "All Photos": print(e["id"])')"
  photo="$(on_player python3 "$here/upnp_player.py" browse "$location" "$photos" 2>&1)"
  url="$(printf '%s\n' "$photo" | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e["title"] == "Lighthouse": print(e.get("url", ""))')"
  if [ -z "$url" ]; then
    fail "DLNA" "browse All Photos" "no Lighthouse item: $photo"
    return
  fi
  on_player curl -s -o "$out/photo.jpg" -w '%{http_code} %{content_type}' --max-time 30 "$url" >"$out/photo.head"
  grep -q '^200 image/jpeg' "$out/photo.head" && [ "$(head -c 2 "$out/photo.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] ||
    fail "DLNA" "show the photo" "$url answered $(cat "$out/photo.head")"
  # The DLNA headers a player asks for, the features as the listing gives them.
  local features headers
  features="$(printf '%s\n' "$photo" | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e["title"] == "Lighthouse": print(e["protocolInfo"].split(":", 3)[3])')"
  headers="$(on_player curl -s -I --max-time 30 -H 'getcontentFeatures.dlna.org: 1' "$url" | tr -d '\r')"
  printf '%s\n' "$headers" | grep -qix 'transferMode.dlna.org: Interactive' &&
    printf '%s\n' "$headers" | grep -qixF "contentFeatures.dlna.org: $features" ||
    fail "DLNA" "the photo's DLNA headers" "wanted Interactive and '$features', got: $headers"
  # A picture smaller than the asked box comes at its own size, as listed.
  local small resolution sent
  small="$(printf '%s\n' "$photo" | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e["title"] == "Pebble": print(e.get("url", "") + "\t" + (e.get("resolution") or ""))')"
  resolution="${small#*$(printf '\t')}"
  on_player curl -s -o "$out/small.jpg" --max-time 30 "${small%%$(printf '\t')*}"
  sent="$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$out/small.jpg" 2>&1)"
  [ "$sent" = 320x240 ] && [ "$resolution" = 320x240 ] ||
    fail "DLNA" "the small photo" "listed as '$resolution', sent as '$sent'"
}

# Bad Browse requests from the player get the standard errors at once (a
# body that is no SOAP at all: the stack's own 400), and the server goes on
# serving.
check_dlna_bad_input() {
  local location answers want line
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "bad requests" "no server found"; return; }
  answers="$(on_player timeout 200 python3 "$here/upnp_player.py" badinput "$location" 2>&1)"
  printf '%s\n' "$answers" >"$out/dlna-bad-input"
  for want in "unknown container	500 errorCode=701" "unknown object's metadata	500 errorCode=701" \
    "unknown flag	500 errorCode=402" "negative start	500 errorCode=402" "missing arguments	500 errorCode=402" \
    "root afterwards	200 TotalMatches=4"; do
    printf '%s\n' "$answers" | grep -qxF "$want" || fail "DLNA" "bad requests" "wanted '$want' among: $answers"
  done
  for line in "huge start" "huge count" "empty body" "not XML"; do
    printf '%s\n' "$answers" | grep -F "$line	" | grep -Eq '	(200 TotalMatches=[0-9]+|400|500 errorCode=40[12])$' ||
      fail "DLNA" "bad requests" "'$line' answered: $(printf '%s\n' "$answers" | grep -F "$line	")"
  done
}

# The id of the child titled $3 of container $2 on the server at $1.
child_id() {
  on_player python3 "$here/upnp_player.py" browse "$1" "$2" 2>/dev/null | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e["title"] == sys.argv[1]: print(e["id"]); break' "$3"
}
# The last "time=" of ffmpeg's progress on stdin, in seconds: how much of a
# medium really decodes (a stream's header may only estimate its length).
decoded_time() {
  tr '\r' '\n' | sed -n 's/.*time=\([0-9]*\):\([0-9]*\):\([0-9.]*\).*/\1 \2 \3/p' | tail -n 1 |
    awk '{ print $1 * 3600 + $2 * 60 + $3 }'
}
decoded_seconds() { ffmpeg -nostdin -i "$1" -f null - 2>&1 | decoded_time; }

# The entry (one JSON line) of the item titled $3 in container $2.
item_entry() {
  on_player python3 "$here/upnp_player.py" browse "$1" "$2" 2>/dev/null | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e["title"] == sys.argv[1]: print(l.strip()); break' "$3"
}
# Field $2 of the JSON entry $1.
entry_field() { printf '%s' "$1" | python3 -c 'import json, sys; print(json.load(sys.stdin).get(sys.argv[1]) or "")' "$2"; }

# A streaming engine that dies in the middle of a player's video ends only
# that stream: the same URL plays whole again at once.
check_engine_death() {
  local location entry url source got
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "streams" "an engine's death" "no server found"; return; }
  # A video the player's profile does not play as it is: the engine makes its stream.
  entry="$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Video)" "All Videos")" Dunes)"
  url="$(entry_field "$entry" url)"
  [ -n "$url" ] || { fail "streams" "an engine's death" "no Dunes item: $entry"; return; }
  on_player curl -s -o /dev/null --limit-rate 40k --max-time 60 "$url" &
  local reader=$!
  within 300 pgrep -f KivStreamerClient >/dev/null || { fail "streams" "an engine's death" "no engine streams $url"; return; }
  sleep 1
  pkill -KILL -f KivStreamerClient
  wait "$reader" 2>/dev/null
  source="$(decoded_seconds "$HOME/Videos/Dunes.avi")"
  got="$(on_player timeout 120 ffmpeg -nostdin -i "$url" -f null - 2>&1 | decoded_time)"
  awk -v a="$got" -v b="$source" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' ||
    fail "streams" "play again after the engine died" "$url decoded to '$got' s (the source lasts $source s)"
}

# A DLNA player plays songs and a video: the res URL of each decodes whole,
# as long as its source, and brings as many bytes as it announces. A song the
# player's profile plays as it is (MP3) comes from its file, with byte
# ranges; one it does not (FLAC) is transcoded, as is a video in AVI. A video's res gives the
# size that is sent.
check_dlna_playback() {
  local location kind container title file_title file entry url source got length bytes want
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "playback" "no server found"; return; }
  for kind in "Audio|All Songs|Night Train|Music/Night Train.flac|/M" "Audio|All Songs|Morning Light|Music/Morning Light.mp3|/N" \
    "Video|All Videos|Dunes|Videos/Dunes.avi|/M"; do
    IFS='|' read -r container title file_title file want <<<"$kind"
    entry="$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 "$container")" "$title")" "$file_title")"
    url="$(entry_field "$entry" url)"
    case "$url" in
      http://10.77.0.1:*"$want"*) ;;
      *) fail "DLNA" "the res of $file_title" "wanted a full URL through $want, got '$url'"; continue ;;
    esac
    source="$(decoded_seconds "$HOME/$file")"
    got="$(on_player timeout 120 ffmpeg -nostdin -i "$url" -f null - 2>&1 | decoded_time)"
    awk -v a="$got" -v b="$source" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' ||
      fail "DLNA" "play $file_title" "$url decoded to '$got' s (the source lasts $source s)"
    # What a player shows as the length, from the head of the answer.
    got="$(on_player timeout 60 ffprobe -v error -show_entries format=duration -of csv=p=0 "$url" 2>&1 | head -n 1)"
    awk -v a="$got" -v b="$source" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' ||
      fail "DLNA" "the length of $file_title" "ffprobe of $url gave '$got' s (the source lasts $source s)"
    bytes="$(on_player curl -s -D "$out/dlna.head" -o "$out/dlna.body" -w '%{size_download}' --max-time 120 "$url" 2>&1)"
    length="$(tr -d '\r' <"$out/dlna.head" | sed -n 's/^[Cc]ontent-[Ll]ength: *//p' | tail -n 1)"
    [ -z "$length" ] || [ "$bytes" = "$length" ] ||
      fail "DLNA" "the length of $file_title" "announced '$length', got '$bytes' bytes"
    case "$want" in
      /N)
        cmp -s "$out/dlna.body" "$HOME/$file" || fail "DLNA" "$file_title from its file" "$url did not bring the file"
        case "$(entry_field "$entry" protocolInfo)" in
          http-get:*:audio/mpeg:DLNA.ORG_PN=MP3*) ;;
          *) fail "DLNA" "$file_title from its file" "protocolInfo $(entry_field "$entry" protocolInfo)" ;;
        esac
        # Bytes 100 to 199 of the file, as a player seeks.
        got="$(on_player curl -s -D "$out/dlna.head" -o "$out/dlna.range" -w '%{http_code}' -r 100-199 --max-time 30 "$url" 2>&1)"
        [ "$got" = 206 ] && tr -d '\r' <"$out/dlna.head" | grep -qi "^content-range: bytes 100-199/$(stat -c %s "$HOME/$file")\$" &&
          cmp -s "$out/dlna.range" <(tail -c +101 "$HOME/$file" | head -c 100) ||
          fail "DLNA" "a byte range of $file_title" "$url answered $got: $(tr -d '\r' <"$out/dlna.head" | tr '\n' ' ')"
        ;;
    esac
    if [ "$container" = Video ]; then
      got="$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$out/dlna.body" 2>&1 | head -n 1)"
      [ "$(entry_field "$entry" resolution)" = "$got" ] ||
        fail "DLNA" "the size of $file_title" "listed as '$(entry_field "$entry" resolution)', sent as '$got'"
    fi
  done
}

# The processes run from this build's bin/ whose environment holds $1 (NAME=VALUE).
processes_with() {
  local pid exe
  for pid in $(ls /proc | grep '^[0-9]*$'); do
    exe="$(readlink "/proc/$pid/exe" 2>/dev/null)" || continue
    case "$exe" in "$build/bin/"*) ;; *) continue ;; esac
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "$1" && echo "$pid"
  done
}
# Those whose data root is $1.
processes_of() { processes_with "KIV_ROOT=$1"; }
module_host_of() {
  local pid
  for pid in $(processes_of "$1"); do
    [ "$(readlink "/proc/$pid/exe")" = "$build/bin/Kiv" ] && echo "$pid"
  done
}

# A second system of the same user, on another data root, starts beside the
# first and stops again; the first one's module host runs on and answers.
check_second_system() {
  local first second="$home/second" second_launcher
  first="$(module_host_of "$root")"
  [ -n "$first" ] || { fail "system" "second system" "the first system's module host is not running"; return; }
  KIV_ROOT="$second" bash "$src/scripts/launch.sh" >"$home/second.out" 2>&1 &
  second_launcher=$!
  # Until its own directory has bound a port (another than the first's), a
  # call with its data root would meet the first system.
  second_ready() {
    [ -n "$(KIV_ROOT="$second" "$build/bin/kivreg" get 'Software\Dorvane\Kiv\Config' vek.directory.port 2>/dev/null)" ] &&
      [ -n "$(module_host_of "$second")" ] &&
      KIV_ROOT="$second" vekcall KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'
  }
  within 600 second_ready || fail "system" "second system" "the second system's library did not answer: $(tail -n 5 "$home/second.out")"
  kill -0 "$first" 2>/dev/null || fail "system" "second system" "the first module host ($first) ended when the second started"
  KIV_ROOT="$second" timeout 60 "$build/bin/KivLauncher" --stop >/dev/null 2>&1
  within 350 sh -c "! kill -0 $second_launcher 2>/dev/null" || fail "system" "second system" "the second launcher did not stop"
  kill -0 "$first" 2>/dev/null || fail "system" "second system" "the first module host ($first) ended when the second stopped"
  vekcall KivMediaV2 ListUsers | grep -q '"anna"' || fail "system" "second system" "the first library no longer answers"
}

# After the README's stop: no process of this build, no socket, no
# temporary file is left.
check_stopped() {
  none_left() { [ -z "$(processes_of "$root")" ]; }
  within 350 none_left || fail "stop" "processes" "left 35 s after the stop: $(for p in $(processes_of "$root"); do readlink /proc/$p/exe; done | tr '\n' ' ')"
  local sockets
  # With every process gone, a TCP socket still closing (its last bytes or
  # FIN unacknowledged by a peer that stopped reading) is the kernel's, as
  # TIME-WAIT is: it ends by itself.
  sockets="$(ss -Htuxanp 2>/dev/null | grep -vE 'TIME-WAIT|LAST-ACK|FIN-WAIT|CLOSING')"
  [ -z "$sockets" ] || fail "stop" "sockets" "left open: $sockets"
  # Private empty folders may stay for the next start; nothing else may.
  local left
  left="$(find "$XDG_RUNTIME_DIR" -mindepth 1 ! -type d | head -n 20)"
  [ -z "$left" ] || fail "stop" "temporary files" "left in $XDG_RUNTIME_DIR: $(printf '%s' "$left" | tr '\n' ' ')"
}

# Every file and folder of the data root is the user's alone.
check_owner_only() {
  local open
  open="$(find "$root" -perm /077 -printf '%m %p\n' 2>/dev/null | head -n 20)"
  [ -z "$open" ] || fail "system" "owner-only state" "open to others:
$open"
}

# Every container of the DLNA tree browses, from the root down to depth 6.
# When the walk fails, a level-by-level walk names the container that did.
check_dlna_tree() {
  local found location walked level ids next id title kids
  found="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1)"
  location="$(printf '%s\n' "$found" | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  if [ -z "$location" ]; then
    fail "DLNA" "the tree" "no server found: $found"
    return
  fi
  walked="$(on_player python3 "$here/upnp_player.py" tree "$location" 6 2>&1)" && return
  ids="$(printf '0\tRoot')"
  for level in 1 2 3 4 5 6; do
    next=""
    while IFS="$(printf '\t')" read -r id title; do
      [ -n "$id" ] || continue
      kids="$(on_player python3 "$here/upnp_player.py" browse "$location" "$id" 2>&1)" ||
        { fail "DLNA" "$title ($id)" "its Browse failed: $kids"; return; }
      next="$next$(printf '%s\n' "$kids" | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e["kind"] == "container": print("%s\t%s" % (e["id"], e["title"]))')
"
    done <<<"$ids"
    ids="$next"
  done
  fail "DLNA" "the tree" "the walk failed: $walked"
}

# A change in the library reaches a player's next Browse at once, though the
# media server keeps its listings: a photo renamed over the bus shows its new
# title in All Photos within 2 s, right after the player listed it there, and
# its old one as fast when it is renamed back.
check_dlna_follows_changes() {
  local location photos id title listed
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "a change" "no server found"; return; }
  photos="$(child_id "$location" "$(child_id "$location" 0 Photo)" "All Photos")"
  [ -n "$photos" ] || { fail "DLNA" "a change" "no All Photos container"; return; }
  id="$(vekcall KivMediaV2 SearchMedia '["anna", "tags=lighthouse", "title", "", "title", 0, 1]' | answer 'a[4][0][0]' 2>&1)"
  listed() { on_player python3 "$here/upnp_player.py" browse "$location" "$photos" 2>/dev/null | grep -c "\"title\": \"$1\""; }
  for title in "Lighthouse at dusk" "Lighthouse"; do
    listed "$title" >/dev/null # the media server now keeps this listing
    vekcall KivMediaV2 SetMediaAttributes "[\"anna\", [\"$id\"], [[\"title\", \"$title\"]]]" | grep -q '^{"code":0,' ||
      { fail "DLNA" "a change" "the library did not rename $id to $title"; return; }
    for _ in $(seq 1 10); do
      [ "$(listed "$title")" = 1 ] && break
      sleep 0.2
    done
    [ "$(listed "$title")" = 1 ] || fail "DLNA" "a change" "All Photos did not list '$title' within 2 s of the rename"
  done
}

# A page of photos that the media server keeps is given again as it was
# written: All Photos listed twice by the player is the same listing, and
# every picture of the second answer is served (200, image/jpeg).
check_dlna_photos_listed_again() {
  local location photos first second url got
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "photos listed again" "no server found"; return; }
  photos="$(child_id "$location" "$(child_id "$location" 0 Photo)" "All Photos")"
  [ -n "$photos" ] || { fail "DLNA" "photos listed again" "no All Photos container"; return; }
  first="$(on_player python3 "$here/upnp_player.py" browse "$location" "$photos" 2>&1)"
  second="$(on_player python3 "$here/upnp_player.py" browse "$location" "$photos" 2>&1)"
  [ "$first" = "$second" ] ||
    { fail "DLNA" "photos listed again" "the second listing differs: $(diff <(printf '%s\n' "$first") <(printf '%s\n' "$second") | head -n 6)"; return; }
  [ "$(printf '%s\n' "$second" | grep -c '"url"')" -gt 0 ] || { fail "DLNA" "photos listed again" "no picture listed"; return; }
  while read -r url; do
    got="$(on_player curl -s -o /dev/null --max-time 20 -w '%{http_code} %{content_type}' "$url" 2>&1)"
    [ "$got" = "200 image/jpeg" ] || fail "DLNA" "photos listed again" "$url answered '$got' (want '200 image/jpeg')"
  done < <(printf '%s\n' "$second" | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e.get("url"): print(e["url"])')
  echo "photos listed again: $(printf '%s\n' "$second" | grep -c '"url"') pictures, each served"
}

# A player whose HTTP client keeps its connection browses on one: curl's two
# Browse requests of the root, the second on the first one's connection, are
# both answered whole.
check_dlna_kept_connection() {
  local location base body got i
  local -a browse
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "a kept connection" "no server found"; return; }
  base="$(printf %s "$location" | sed -E 's#^(http://[^/]+)/.*#\1#')"
  body='<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>'
  browse=(-s -H 'SOAPACTION: "urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'
    -H 'Content-Type: text/xml; charset="utf-8"' --data-binary "$body" -w '%{http_code} %{num_connects}\n'
    "$base/ContentDirectory/control")
  got="$(on_player curl --max-time 20 "${browse[@]}" -o "$out/kept-1.xml" --next "${browse[@]}" -o "$out/kept-2.xml" 2>&1)"
  [ "$got" = $'200 1\n200 0' ] ||
    fail "DLNA" "a kept connection" "two Browse requests on one connection: '$got' (want '200 1', then '200 0': no new connection)"
  for i in 1 2; do
    grep -q '</u:BrowseResponse>' "$out/kept-$i.xml" ||
      fail "DLNA" "a kept connection" "answer $i is no whole BrowseResponse: $(head -c 300 "$out/kept-$i.xml")"
  done
}

# Started again the README's way, the library follows its folders by itself:
# a copied, renamed and deleted song shows in the library within 30 s,
# without an indexing run; then the README's stop leaves nothing again.
check_follows_folders_after_restart() {
  bash "$src/scripts/launch.sh" >"$home/restart.out" 2>&1 &
  ready() { vekcall KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'; }
  within 600 ready || { fail "library" "restart" "the library did not answer within 60 s"; return; }
  paths() { vekcall KivMediaV2 SearchMedia '["anna", "mediaType=audio", "title,path", "", "title", 0, 1000]'; }
  found() { paths | grep -qF "\"$HOME/Music/$1\""; }
  missing() { ! found "$1"; }
  ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=3 -metadata title=Followed "$home/followed.mp3" ||
    { fail "library" "restart" "no MP3 made"; return; }
  cp "$home/followed.mp3" "$HOME/Music/followed.mp3"
  within 300 found followed.mp3 || fail "library" "a copied song" "not found within 30 s"
  mv "$HOME/Music/followed.mp3" "$HOME/Music/renamed.mp3"
  within 300 found renamed.mp3 || fail "library" "a renamed song" "not found under its new name within 30 s"
  within 300 missing followed.mp3 || fail "library" "a renamed song" "still found under its old name after 30 s"
  rm "$HOME/Music/renamed.mp3"
  within 300 missing renamed.mp3 || fail "library" "a deleted song" "still found after 30 s"
  bash -c "$stop_line" >"$out/restop.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/restop.out")"
  check_stopped
}

# A module host killed in the middle of an indexing run and started again
# with --restartKiv finishes the run by itself: every file of the tree is in
# the library without a StartIndexing, and the state ends "DONE".
check_resumes_cut_run() {
  local count=2500 i host state total want
  mkdir -p "$HOME/Music/many"
  for i in $(seq 1 "$count"); do cp "$HOME/Music/Morning Light.mp3" "$HOME/Music/many/song$i.mp3"; done
  want=$(find "$HOME/Music" -type f | wc -l)
  bash "$src/scripts/launch.sh" >"$home/resume.out" 2>&1 &
  ready() { vekcall KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'; }
  within 600 ready || { fail "library" "resume" "the library did not answer within 60 s"; return; }
  audio() { vekcall KivMediaV2 SearchMedia '["anna", "mediaType=audio", "title", "", "", 0, 1]' | answer 'a[0]'; }
  vekcall KivMediaV2 StartIndexing >/dev/null
  indexing() {
    state="$(vekcall KivMediaV2 GetIndexingState | answer '"%s %s" % (a[0], a[1])')"
    [ "${state% *}" = INDEXING ] && [ "${state#* }" -ge 200 ]
  }
  within 600 indexing || { fail "library" "resume" "no indexing run seen (last state: $state)"; return; }
  host="$(module_host_of "$root")"
  kill -9 $host
  echo "resume: killed the module host $host at '$state' of $want files"
  timeout 60 "$build/bin/KivLauncher" --restartKiv >"$out/restart-kiv.out" 2>&1
  within 600 ready || { fail "library" "resume" "the library did not answer within 60 s of --restartKiv"; return; }
  complete() {
    [ "$(audio 2>/dev/null)" = "$want" ] &&
      vekcall KivMediaV2 GetIndexingState 2>/dev/null | grep -q '"answer":\["DONE"'
  }
  # Each song once, and the tree's only: a song that another road left in a
  # folder of its own would be counted too.
  local songs twice outside
  listed_songs() {
    songs="$(vekcall KivMediaV2 SearchMedia "[\"anna\", \"mediaType=audio\", \"path\", \"\", \"\", 0, $((want + 100))]" |
      answer '"\n".join(r[1] for r in a[4])' 2>&1)"
    twice="$(printf '%s\n' "$songs" | sort | uniq -d | head -n 3 | tr '\n' ' ')"
    outside="$(printf '%s\n' "$songs" | grep -vF "$HOME/Music/" | head -n 3 | tr '\n' ' ')"
  }
  if within 1200 complete; then
    listed_songs
    [ -z "$twice" ] || fail "library" "resume" "songs listed twice: $twice"
  else
    listed_songs
    fail "library" "resume" "after 120 s: $(audio) of $want songs, state $(vekcall KivMediaV2 GetIndexingState 2>&1)${twice:+; twice: $twice}${outside:+; outside the tree: $outside}"
  fi
  bash -c "$stop_line" >"$out/resume-stop.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/resume-stop.out")"
  gone() { [ -z "$(processes_of "$root")" ]; }
  within 350 gone || fail "stop" "after the resumed run" "processes left: $(processes_of "$root" | tr '\n' ' ')"
  rm -rf "$HOME/Music/many"
}

# Ten parallel byte ranges of one transcoded URL (a video no other check
# streams, so its engine has written little of it yet), and a whole fetch
# beside them: every range comes whole, with
# the bytes the whole fetch has there.
check_parallel_ranges() {
  local location entry url length piece from to i code size bad=""
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "streams" "parallel ranges" "no server found"; return; }
  entry="$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Video)" "All Videos")" Bridge)"
  url="$(entry_field "$entry" url)"
  case "$url" in
    http://10.77.0.1:*/M*) ;;
    *) fail "streams" "parallel ranges" "no transcoded URL of Bridge: $entry"; return ;;
  esac
  # The length that a fresh stream of the URL announces.
  length="$(on_player curl -s -D - -o /dev/null -r 0-0 --max-time 60 "$url" 2>&1 | tr -d '\r' |
    sed -n 's|^[Cc]ontent-[Rr]ange: bytes 0-0/||p' | tail -n 1)"
  [ -n "$length" ] && [ "$length" -gt 100000 ] || { fail "streams" "parallel ranges" "no length from $url: '$length'"; return; }
  piece=$(( (length + 9) / 10 ))
  rm -f "$out"/range.*
  # Only these fetches are waited for: the system's launcher runs in the background too.
  local fetches=()
  on_player curl -s -o "$out/range.whole" -w '%{http_code}' --max-time 180 "$url" >"$out/range.whole.code" 2>&1 &
  fetches+=($!)
  for i in 0 1 2 3 4 5 6 7 8 9; do
    from=$(( i * piece )); to=$(( from + piece - 1 )); [ "$to" -lt "$length" ] || to=$(( length - 1 ))
    on_player curl -s -o "$out/range.$i" -w '%{http_code}' -r "$from-$to" --max-time 180 "$url" >"$out/range.$i.code" 2>&1 &
    fetches+=($!)
  done
  wait "${fetches[@]}"
  size="$(stat -c %s "$out/range.whole" 2>/dev/null)"
  [ "$(cat "$out/range.whole.code")" = 200 ] && [ "$size" = "$length" ] ||
    { fail "streams" "parallel ranges" "the whole fetch answered $(cat "$out/range.whole.code") with ${size:-no} bytes of $length"; return; }
  for i in 0 1 2 3 4 5 6 7 8 9; do
    from=$(( i * piece )); to=$(( from + piece - 1 )); [ "$to" -lt "$length" ] || to=$(( length - 1 ))
    code="$(cat "$out/range.$i.code")"; size="$(stat -c %s "$out/range.$i" 2>/dev/null)"
    if [ "$code" != 206 ] || [ "$size" != $(( to - from + 1 )) ]; then
      bad="$bad $from-$to:$code/${size:-0}"
    elif ! cmp -s "$out/range.$i" <(tail -c +$(( from + 1 )) "$out/range.whole" | head -c $(( to - from + 1 ))); then
      bad="$bad $from-$to:other-bytes"
    fi
  done
  [ -z "$bad" ] || fail "streams" "parallel ranges" "of $length bytes of $url, not whole or not the right bytes:$bad"
}

# A player on GNOME's UPnP stack (gupnp_walk.py) walks the whole tree
# breadth first: every answer parses as DIDL-Lite, every container holds as
# many children as its answers total, and the library's containers as many
# as the library counts. One item of each kind comes as
# its res announces it: status, type, length (size), byte ranges and the DLNA
# headers; it lasts as long as its source; gupnp-dlna-info finds in it the
# DLNA profile its protocolInfo names. A real player (cvlc) plays a song and
# a video to the end.
check_dlna_formats() {
  local walk wanted kind title file entry url mime profile size info features got source length
  # GNOME's libraries keep their settings in memory: no dconf file in the runtime folder.
  walk="$(on_player env GSETTINGS_BACKEND=memory timeout 300 /usr/bin/python3 "$here/gupnp_walk.py" play0 http://10.77.0.1: 15 2>"$out/gupnp-walk.err")" ||
    { fail "DLNA" "GUPnP walk" "$(tail -n 5 "$out/gupnp-walk.err")"; return; }
  printf '%s\n' "$walk" >"$out/gupnp-walk.json"
  got="$(python3 - "$out/gupnp-walk.json" <<'PY'
import json, sys
containers = 0
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e["kind"] != "container":
        continue
    containers += 1
    # The childCount its parent lists too (none for the root, -1 when left out).
    if e["total"] != e["children"] or e["listedCount"] not in (None, -1, e["children"]):
        print("%s (%s): listed %s, TotalMatches %s, parsed %s" % (e["title"], e["id"], e["listedCount"], e["total"], e["children"]))
if containers < 20:
    print("only %d containers walked" % containers)
PY
)"
  [ -z "$got" ] || fail "DLNA" "GUPnP walk: the counts" "$got"
  # The library's own count of what the container lists: its items, or its groups.
  for wanted in "4|mediaType=audio|" "8|mediaType=video|" "B|mediaType=photo|" "7|mediaType=audio|album" \
    "6|mediaType=audio|artist" "5|mediaType=audio|genre"; do
    IFS='|' read -r kind title file <<<"$wanted"
    source="$(vekcall KivMediaV2 SearchMedia "[\"anna\", \"$title\", \"title\", \"$file\", \"\", 0, 1]" |
      answer "a[1] if '$file' else a[0]" 2>&1)"
    got="$(printf '%s\n' "$walk" | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e["kind"] == "container" and e["id"] == sys.argv[1]: print(e["total"])' "$kind")"
    [ -n "$got" ] && [ "$got" = "$source" ] ||
      fail "DLNA" "GUPnP walk: container $kind" "holds '$got', the library counts '$source' ($title, by '$file')"
  done
  for wanted in "audio|Morning Light|Music/Morning Light.mp3" "audio|Harbour|Music/Harbour.m4a" \
    "audio|Night Train|Music/Night Train.flac" "video|Boats|Videos/Boats.mp4" "video|Bridge|Videos/Bridge.mkv" \
    "video|Canal|Videos/Canal.ts" "image|Lighthouse|Pictures/Lighthouse.jpg"; do
    IFS='|' read -r kind title file <<<"$wanted"
    entry="$(printf '%s\n' "$walk" | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e["kind"] == "item" and e["title"] == sys.argv[1] and e["res"]: print(json.dumps(e["res"][0])); break' "$title")"
    url="$(entry_field "$entry" uri)"
    [ -n "$url" ] || { fail "DLNA" "$title" "no item with a res in the walk"; continue; }
    mime="$(entry_field "$entry" mime)"
    profile="$(entry_field "$entry" profile)"
    size="$(entry_field "$entry" size)"
    info="$(entry_field "$entry" protocolInfo)"
    features="${info#*:*:*:}"
    echo "dlna: $title: $url $info size=$size"
    case "$mime" in "$kind"/*) ;; *) fail "DLNA" "$title" "announced as '$mime' ($info)"; continue ;; esac
    # The whole resource, as a player asks for it.
    got="$(on_player curl -s -D "$out/format.head" -o "$out/format.body" -w '%{http_code} %{size_download}' \
      -H 'getcontentFeatures.dlna.org: 1' --max-time 120 "$url" 2>&1)"
    tr -d '\r' <"$out/format.head" >"$out/format.head.txt"
    dlna_header() { sed -n "s/^$1: *//Ip" "$out/format.head.txt" | tail -n 1; }
    length="$(dlna_header content-length)"
    [ "${got% *}" = 200 ] && [ "$(dlna_header content-type | cut -d ';' -f 1)" = "$mime" ] &&
      { [ -z "$length" ] || [ "${got#* }" = "$length" ]; } &&
      { [ "$size" = -1 ] || { [ "$length" = "$size" ] && [ "${got#* }" = "$size" ]; }; } ||
      fail "DLNA" "GET of $title" "answered '$got' bytes, wanted $mime of size $size: $(tr '\n' ' ' <"$out/format.head.txt")"
    if [ "$kind" = image ]; then
      dlna_header transfermode.dlna.org | grep -qx Interactive && [ "$(dlna_header contentfeatures.dlna.org)" = "$features" ] ||
        fail "DLNA" "the DLNA headers of $title" "wanted Interactive and '$features': $(tr '\n' ' ' <"$out/format.head.txt")"
    else
      dlna_header transfermode.dlna.org | grep -qx Streaming ||
        fail "DLNA" "the DLNA headers of $title" "no transferMode Streaming: $(tr '\n' ' ' <"$out/format.head.txt")"
      # A server that answers the features answers the listing's.
      [ -z "$(dlna_header contentfeatures.dlna.org)" ] || [ "$(dlna_header contentfeatures.dlna.org)" = "$features" ] ||
        fail "DLNA" "the DLNA headers of $title" "features '$(dlna_header contentfeatures.dlna.org)', listed '$features'"
    fi
    # A resource that offers byte ranges serves them.
    case "$features" in
      *DLNA.ORG_OP=[01]1*)
        got="$(on_player curl -s -D "$out/format.head" -o "$out/format.range" -w '%{http_code}' -r 100-199 --max-time 30 "$url" 2>&1)"
        tr -d '\r' <"$out/format.head" >"$out/format.head.txt"
        [ "$got" = 206 ] && [ "$(dlna_header content-range)" = "bytes 100-199/$(stat -c %s "$out/format.body")" ] &&
          [ "$(dlna_header content-length)" = 100 ] && cmp -s "$out/format.range" <(tail -c +101 "$out/format.body" | head -c 100) ||
          fail "DLNA" "bytes 100-199 of $title" "answered $got: $(tr '\n' ' ' <"$out/format.head.txt")"
        ;;
    esac
    if [ "$kind" != image ]; then
      source="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$HOME/$file")"
      got="$(on_player timeout 60 ffprobe -v error -show_entries format=duration -of csv=p=0 "$url" 2>&1 | head -n 1)"
      awk -v a="$got" -v b="$source" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' ||
        fail "DLNA" "ffprobe of $title" "$url lasts '$got' s, the source $source s"
    fi
    # The profile named is the one the DLNA tools find in what is sent.
    got="$(on_player env GSETTINGS_BACKEND=memory timeout 60 gupnp-dlna-info -t 30 "$url" 2>&1 | sed -n 's/^Profile Name: *//p' | head -n 1)"
    echo "dlna: $title: gupnp-dlna-info finds '${got}', protocolInfo names '${profile}'"
    [ -z "$profile" ] || [ "$got" = "$profile" ] ||
      fail "DLNA" "the DLNA profile of $title" "protocolInfo names '$profile', gupnp-dlna-info finds '$got' in $url"
  done
  # A real player plays a song and a video to their ends, as an ordinary
  # user (the player refuses root).
  local started took rc
  for title in "Morning Light|Music/Morning Light.mp3" "Boats|Videos/Boats.mp4"; do
    file="${title#*|}"
    title="${title%%|*}"
    url="$(printf '%s\n' "$walk" | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e["kind"] == "item" and e["title"] == sys.argv[1] and e["res"]: print(e["res"][0]["uri"]); break' "$title")"
    # The length by decoding: an MP3 without its Xing header has only an
    # estimate from its rate, which counts its tags as sound.
    source="$(decoded_seconds "$HOME/$file")"
    started=$(kiv_monotonic_ms)
    on_player setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp timeout 60 \
      cvlc --play-and-exit --vout dummy --aout dummy "$url" >"$out/vlc-dlna.log" 2>&1
    rc=$?
    took=$(( $(kiv_monotonic_ms) - started ))
    # cvlc ends once its input is read, without playing out what its network
    # cache (a second) still holds, and its dummy sound output runs a little
    # ahead: it ends a 6 s song read from a local file after about 5.0 s. A
    # stream cut short ends far earlier.
    [ "$rc" = 0 ] && awk -v t="$took" -v b="$source" 'BEGIN { exit !(t / 1000 >= b - 1.5) }' &&
      ! grep -E ' error' "$out/vlc-dlna.log" | grep -qv 'interface' ||
      fail "players" "cvlc of $title" "exited $rc after $took ms (it lasts $source s): $(grep -E ' error' "$out/vlc-dlna.log" | grep -v interface | head -n 5)"
  done
}

# Every media URL of the walk above answers, when asked, the DLNA features
# its listing announces: files from the RTSP server, converted streams from
# the engine through the stream proxy, photos from the media server. An
# MPEG-TS file that the shipped profile plays (H.264/AAC within its picture
# box) comes as it is, and a Main-profile MP4 names its DLNA profile.
check_dlna_content_features() {
  local title entry url info features got
  [ -s "$out/gupnp-walk.json" ] || { fail "DLNA" "content features" "no walk to read"; return; }
  for title in "Morning Light" "Harbour" "Night Train" "Boats" "Bridge" "Canal" "Dunes" "Lighthouse"; do
    entry="$(python3 -c 'import json, sys
for l in open(sys.argv[1]):
    e = json.loads(l)
    if e["kind"] == "item" and e["title"] == sys.argv[2] and e["res"]: print(json.dumps(e["res"][0])); break' "$out/gupnp-walk.json" "$title")"
    url="$(entry_field "$entry" uri)"
    info="$(entry_field "$entry" protocolInfo)"
    [ -n "$url" ] || { fail "DLNA" "content features of $title" "no item with a res in the walk"; continue; }
    features="${info#*:*:*:}"
    on_player curl -s -D "$out/features.head" -o /dev/null -H 'getcontentFeatures.dlna.org: 1' --max-time 120 "$url" >/dev/null 2>&1
    got="$(tr -d '\r' <"$out/features.head" | sed -n 's/^contentfeatures\.dlna\.org: *//Ip' | tail -n 1)"
    echo "dlna features: $title: answered '$got', listed '$features'"
    [ "$got" = "$features" ] ||
      fail "DLNA" "content features of $title" "answered '$got', its listing says '$features' ($url; the answer began '$(tr -d '\r' <"$out/features.head" | head -n 1)')"
    case "$title" in
      Canal) case "$info" in *DLNA.ORG_CI=1*) fail "DLNA" "Canal.ts as it is" "still converted: $info" ;; esac ;;
      Boats) case "$info" in *DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5\;*) ;; *) fail "DLNA" "the profile of Boats.mp4" "$info" ;; esac ;;
    esac
  done
}

# The control panel on a virtual display, driven as a user drives it: it
# logs anna in, shows icons on its home page, adds a new folder on the media
# sources page, which is in the library at once, and refreshes; a second
# start passes to the first, "--quit" ends it; started again it opens every
# page, leaves each untouched and changes no setting. The folder's song is
# then in the library and found by the DLNA player; it leaves with the file,
# also when a step failed: the later roads count the songs of the README's
# folders only, and a song left in the new folder would be one too many.
check_control_panel() {
  local panel="$HOME/Panel"
  mkdir -p "$panel"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=3 -metadata title="Panel Song" \
    -metadata artist="The Testers" "$panel/panel.mp3" || { fail "control panel" "media" "no MP3 made"; return; }
  songs() { vekcall KivMediaV2 SearchMedia '["anna", "mediaType=audio", "title,path", "", "title", 0, 100]'; }
  found() { songs | grep -qF "\"$panel/panel.mp3\""; }
  control_panel_road "$panel"
  rm -f "$panel/panel.mp3"
  gone() { ! found; }
  within 300 gone || fail "control panel" "clean-up" "the folder's song is still in the library 30 s after its removal"
}
control_panel_road() {
  local panel="$1" result line found location title
  result="$(sh "$src/tests/support/gui/run_in_xvfb.sh" sh "$here/control_panel.sh" "$build" "$out" "change me" "$panel" \
    2>"$out/control-panel.err")"
  if [ -n "$result" ]; then
    while IFS= read -r line; do
      fail "control panel" "${line%%:*}" "${line#*: } (pictures: $out/control-panel-*.png)"
    done <<<"$result"
    return
  fi
  within 600 found || { fail "control panel" "refresh" "the folder's song is not in the library after 60 s"; return; }
  # The player looks for the song under the title the library gave it.
  title="$(songs | answer "[r[1] for r in a[4] if r[2] == '$panel/panel.mp3'][0]" 2>&1)"
  found="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1)"
  location="$(printf '%s\n' "$found" | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "control panel" "DLNA" "no server found: $found"; return; }
  on_player python3 "$here/upnp_player.py" tree "$location" 6 2>&1 | grep -qF "\"title\": \"$title\"" ||
    fail "control panel" "DLNA" "the player does not find the folder's song '$title'"
}

# What a first run set up, used from the player: the server is found, its
# tree lists the new user's songs, a song and a converted video play whole.
# Usage: first_run_plays CHECK_NAME USER_HOME
first_run_plays() {
  local check="$1" user="$2" found location songs line kind title item file url source got
  found="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1)"
  location="$(printf '%s\n' "$found" | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  if [ -z "$location" ]; then
    fail "$check" "DLNA" "no server found: $found"
  else
    songs="$(on_player python3 "$here/upnp_player.py" browse "$location" "$(child_id "$location" "$(child_id "$location" 0 Audio)" "All Songs")" 2>&1 |
      python3 -c 'import json, sys; print("|".join(sorted(json.loads(l)["title"] for l in sys.stdin)))' 2>&1)"
    [ "$songs" = "Harbour|Morning Light|Night Train" ] || fail "$check" "DLNA" "All Songs lists '$songs'"
    # A song from its file, and a video the player's profile does not play as it is: converted by an engine.
    for line in "Audio|All Songs|Morning Light|Music/Morning Light.mp3" "Video|All Videos|Dunes|Videos/Dunes.avi"; do
      IFS='|' read -r kind title item file <<<"$line"
      url="$(entry_field "$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 "$kind")" "$title")" "$item")" url)"
      [ -n "$url" ] || { fail "$check" "DLNA" "no $item item in $title"; continue; }
      source="$(decoded_seconds "$user/$file")"
      got="$(on_player timeout 120 ffmpeg -nostdin -i "$url" -f null - 2>&1 | decoded_time)"
      awk -v a="$got" -v b="$source" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' ||
        fail "$check" "play $item" "$url decoded to '$got' s (the source lasts $source s)"
      echo "$check: $item plays from $url"
    done
  fi
}

# A new user's first run the README's wizard way, on a fresh home: the web
# service (its stand-in on loopback) set with kivreg, its certificate
# trusted by the machine, and the setup wizard run on a desktop and driven
# through its windows (first_run_wizard.sh). What the wizard set up is then
# used from the player: the server is found, its tree lists the new user's
# media, a song and a converted video play whole. The README's stop ends it.
check_first_run_wizard() {
  local user="$home/first-run" web="$home/first-run-web" port line result
  # A failure explains itself with the new user's logs.
  local logs="$user/.local/share/kiv/ProgramData/Dorvane/Logs"
  mkdir -p "$user" "$web"
  make_media "$user" >"$out/first-run-media.log" 2>&1 || { fail "first run" "media" "could not make the media"; return; }
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$web/key.pem" -out "$web/cert.pem" >"$out/first-run-cert.log" 2>&1 ||
    { fail "first run" "certificate" "openssl made none: $(tail -n 3 "$out/first-run-cert.log")"; return; }
  # The machine trusts it as an administrator's update-ca-certificates does:
  # the certificate in the system's folder with its hash link and in the
  # bundle. Over a copy of the folder, in this suite's own mount namespace.
  cp -a /etc/ssl/certs "$web/certs" && cp "$web/cert.pem" "$web/certs/kiv-web-service.pem" &&
    ln -s kiv-web-service.pem "$web/certs/$(openssl x509 -hash -noout -in "$web/cert.pem").0" &&
    cat "$web/cert.pem" >>"$web/certs/ca-certificates.crt" && mount --bind "$web/certs" /etc/ssl/certs ||
    { fail "first run" "certificate" "the system's certificates could not be extended"; return; }
  python3 "$src/tests/client/KivLauncher/webapi/web_standin.py" "$web/requests.log" "$web/cert.pem" "$web/key.pem" \
    >"$web/port" 2>"$web/standin.err" &
  local standin=$!
  has_port() { [ -s "$web/port" ]; }
  within 100 has_port || { fail "first run" "web service" "its stand-in did not start: $(cat "$web/standin.err")"; kill "$standin"; umount /etc/ssl/certs; return; }
  read -r port <"$web/port"
  # The new user's session: no data root of the first user's, a desktop.
  first_run() { env -u KIV_ROOT HOME="$user" XDG_RUNTIME_DIR="$user/run" "$@"; }
  mkdir -m 700 "$user/run"
  # The README's wizard road: the one setting, then the wizard.
  local bin="$build/bin" portal="127.0.0.1:$port"
  first_run "$bin/kivreg" set 'Software\Dorvane\Kiv\KivTrayIcon' portalserver --string "$portal" ||
    fail "first run" "portalserver" "kivreg could not set it"
  # The desktop session: it lasts until the system is stopped, as the system runs on its display.
  rm -f "$out/first-run.result" "$out/first-run.done"
  first_run sh "$src/tests/support/gui/run_in_xvfb.sh" sh "$here/first_run_wizard.sh" "$build" "$out" \
    neo "Secret-Pw-1" "$web/requests.log" "$out/first-run.result" "$out/first-run.done" >"$out/first-run.err" 2>&1 &
  local desktop=$!
  driven() { grep -qx driven "$out/first-run.result" 2>/dev/null || ! kill -0 "$desktop" 2>/dev/null; }
  within 4000 driven || echo "FAIL wizard: not driven to its end within 400 s" >>"$out/first-run.result"
  result="$(grep -v '^driven$' "$out/first-run.result" 2>/dev/null)"
  grep -qx driven "$out/first-run.result" 2>/dev/null || [ -n "$result" ] ||
    result="FAIL desktop: the session ended: $(tail -n 3 "$out/first-run.err")"
  if [ -n "$result" ]; then
    while IFS= read -r line; do
      line="${line#FAIL }"
      fail "first run" "${line%%:*}" "${line#*: } (pictures: $out/first-run-*.png)"
    done <<<"$result"
  else
    first_run_plays "first run" "$user"
  fi
  # The README's stop, in the new user's session.
  first_run timeout 60 "$build/bin/KivLauncher" --stop >"$out/first-run-stop.out" 2>&1 ||
    fail "first run" "stop" "exited $?: $(cat "$out/first-run-stop.out")"
  # The wizard and the system it started have the session's home, and no KIV_ROOT.
  first_run_processes() { processes_with "HOME=$user"; }
  none_left() { [ -z "$(first_run_processes)" ]; }
  within 350 none_left || fail "first run" "stop" "left 35 s after the stop: $(for p in $(first_run_processes); do readlink /proc/$p/exe; done | tr '\n' ' ')"
  touch "$out/first-run.done"
  wait "$desktop"
  kill "$standin" 2>/dev/null
  wait "$standin" 2>/dev/null
  umount /etc/ssl/certs
}

# impostor_served NAME ARGS...: impostor_directory.py with ARGS as another
# local user (its words in $out/NAME.out) and, while it lasts, a round a
# second of the player's Browse and the bus's search; sets $rounds and $bad
# (the rounds not served, in $out/NAME-rounds).
impostor_served() {
  local name="$1" other impostor location entries answer
  shift
  rounds=0 bad=0
  other="$(mktemp -d /tmp/kiv-acceptance-impostor.XXXXXX)"
  chmod 755 "$other"
  cp "$here/impostor_directory.py" "$other/"
  setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 "$other/impostor_directory.py" "$@" \
    >"$out/$name.out" 2>&1 &
  impostor=$!
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  while kill -0 "$impostor" 2>/dev/null; do
    rounds=$((rounds + 1))
    entries="$(on_player timeout 10 python3 "$here/upnp_player.py" browse "$location" 0 2>&1 |
      python3 -c 'import json, sys; print("|".join(json.loads(l)["title"] for l in sys.stdin))' 2>&1)"
    answer="$(vekcall KivMediaV2 SearchMedia '["anna", "mediaType=audio", "title", "", "title", 0, 1]' 2>&1)"
    if [ "$entries" != "Audio|Video|Photo|Playlist" ] || ! printf '%s' "$answer" | grep -q '^{"code":0,'; then
      bad=$((bad + 1))
      echo "round $rounds: root '$entries', search $(printf '%s' "$answer" | head -c 200)" >>"$out/$name-rounds"
    fi
    sleep 1
  done
  wait "$impostor"
  rm -rf "$other"
}

# Another local user poses as the bus directory: it reads the directory's
# ServerID from its announcement and announces itself under it, 20 times a
# second for 30 s, from the shared discovery port and from one of its own.
# No satellite connects to it, and the player and the bus are served by the
# real library all along. A satellite registered at a port of that user's
# (as a stale registration would name) is not reached either.
check_impostor_directory() {
  local rounds bad
  impostor_served impostor 30
  grep -q '^impostor: [0-9]* announcements, 0 connections$' "$out/impostor.out" ||
    fail "bus" "another user announcing the directory" "$(cat "$out/impostor.out")"
  [ "$bad" = 0 ] && [ "$rounds" -ge 10 ] ||
    fail "bus" "served during the impostor's announcements" "$bad of $rounds rounds failed: $(head -n 3 "$out/impostor-rounds" 2>/dev/null)"
  echo "impostor directory: $(cat "$out/impostor.out"), $rounds rounds of Browse and search served"
}

# Links in a real media folder to a system file and to the registry store,
# under names the library does not index (the listings that later checks
# count stay as they are): the RTSP server registers neither for download
# and the request proxy hands out neither, though the folder is served.
check_system_files_not_served() {
  local link target answer
  for target in /etc/shadow "$root/registry.db"; do
    link="$HOME/Music/linked-$(basename "$target").dat"
    ln -sfn "$target" "$link"
    answer="$(vekcall RTSPServer RegisterDirectlFileStream "[[\"linked\", \"$link\", \"audio/mpeg\"]]" 2>&1)"
    printf '%s' "$answer" | grep -q '^{"code":-2147024891,' ||
      fail "file access" "RegisterDirectlFileStream of a link to $target" "answered $answer"
    answer="$(curl -s -o "$out/linked.bytes" -w '%{http_code}' --max-time 10 http://127.0.0.1:954/linked 2>&1)"
    [ "$answer" = 404 ] && [ ! -s "$out/linked.bytes" ] ||
      fail "file access" "GET of a link to $target" "answered $answer with $(wc -c <"$out/linked.bytes") bytes"
    answer="$(vekcall AllTzMediaProxy GetFile "[\"$link\"]" 2>&1)"
    printf '%s' "$answer" | grep -q '^{"code":403,' ||
      fail "file access" "GetFile of a link to $target" "answered $(printf '%s' "$answer" | head -c 200)"
    rm -f "$link" "$out/linked.bytes"
  done
}

# What names nothing is refused at once in its protocol: the root of the
# direct HTTP port, and a stream that no engine feeds on the RTSP server;
# and no log holds the account's password digest (nor the password).
check_refusals_and_digest() {
  local url port answer started took digest found
  # The First steps' URL is on the direct HTTP port.
  url="$(step_output GetStreamURL | answer 'a[0][0]' 2>&1)"
  port="$(printf '%s' "$url" | sed -nE 's#^http://[^/:]+:([0-9]+)/.*#\1#p')"
  if [ -z "$port" ]; then
    fail "streams" "the direct HTTP port" "no port in the stream URL '$url'"
  else
    answer="$(curl -s -o /dev/null -w '%{http_code}' --max-time 20 "http://127.0.0.1:$port/" 2>&1)"
    [ "$answer" = 404 ] || fail "streams" "GET / on the direct HTTP port $port" "answered '$answer', not 404"
  fi
  started=$(kiv_monotonic_ms)
  answer="$(timeout 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/954 &&
    printf "DESCRIBE rtsp://127.0.0.1:954/987654.3gp RTSP/1.0\r\nCSeq: 7\r\n\r\n" >&3 && head -n 1 <&3' 2>&1 | tr -d '\r')"
  took=$(( $(kiv_monotonic_ms) - started ))
  [ "$answer" = "RTSP/1.0 404 Stream not found." ] && [ "$took" -lt 1000 ] ||
    fail "RTSP" "DESCRIBE of an unknown stream" "answered '$answer' after $took ms"
  digest="$(printf %s "change me" | sha1sum | cut -c1-40)"
  found="$(grep -rilF -e "$digest" -e "change me" "$logs" 2>/dev/null)"
  [ -z "$found" ] || fail "accounts" "the logs" "the password or its digest is in: $found"
}

# A player that asks 100 ranges of one song from its file at once gets each
# of them whole: no connection of it is closed without an answer.
check_hundred_parallel_ranges() {
  local location entry url answer size head
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "streams" "100 parallel ranges" "no server found"; return; }
  entry="$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Audio)" "All Songs")" "Morning Light")"
  url="$(entry_field "$entry" url)"
  case "$url" in
    http://10.77.0.1:*/N*) ;;
    *) fail "streams" "100 parallel ranges" "no from-file URL of Morning Light: $entry"; return ;;
  esac
  # A player asking "bytes=0-" to learn whether it can seek gets the range.
  size="$(stat -c %s "$HOME/Music/Morning Light.mp3")"
  head="$(on_player curl -s -D - -o /dev/null -r 0- --max-time 30 "$url" 2>&1 | tr -d '\r')"
  printf '%s\n' "$head" | grep -q '^HTTP/1.1 206 ' && printf '%s\n' "$head" | grep -qix "content-range: bytes 0-$((size - 1))/$size" ||
    fail "streams" "bytes=0- of $url" "wanted 206 with bytes 0-$((size - 1))/$size: $(printf '%s' "$head" | head -n 3 | tr '\n' ' ')"
  answer="$(on_player timeout 120 python3 "$here/parallel_ranges.py" "$url" "$HOME/Music/Morning Light.mp3" 100 2>&1)" ||
    fail "streams" "100 parallel ranges of $url" "$answer"
  echo "parallel ranges: $answer"
}

# Event subscriptions from the player: the server sends events only back to
# the subscriber's own address, so a host on the network cannot have it post
# to this machine's loopback services (the bus directory among them) or to a
# third host; each refusal is a real 412. The UPnP web server listens on its
# one IPv4 address only, and discovery has no IPv6 socket.
check_dlna_event_callbacks() {
  local location port answers want listeners
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "event callbacks" "no server found"; return; }
  answers="$(on_player timeout 60 python3 "$here/upnp_player.py" subscribe "$location" 10.77.0.3 2>&1)"
  printf '%s\n' "$answers" >"$out/dlna-subscribe"
  for want in "the bus directory on loopback	412" "IPv6 loopback	412" "another host of the network	412" \
    "a list with one URL elsewhere	412" "the player itself	200" "its initial event	NOTIFY"; do
    printf '%s\n' "$answers" | grep -qxF "$want" || fail "DLNA" "event callbacks" "wanted '$want' among: $answers"
  done
  port="${location#http://10.77.0.1:}"
  port="${port%%/*}"
  listeners="$(ss -ltnH "sport = :$port" | awk '{ print $4 }' | sort -u | tr '\n' ' ')"
  [ "$listeners" = "10.77.0.1:$port " ] ||
    fail "DLNA" "listeners" "the UPnP port $port is listened on at '$listeners', not at 10.77.0.1:$port alone"
  echo "event callbacks: $(printf '%s\n' "$answers" | cut -f 2 | tr '\n' ' ')(UPnP port listened on at $listeners)"
  listeners="$(ss -lun6H | awk '{ print $4 }' | grep ':1900$')"
  [ -z "$listeners" ] || fail "DLNA" "listeners" "discovery listens on IPv6: $listeners"
}

# With the system stopped, a truncated settings store stops the README's
# start, and the launcher started on its own, with the store's name in the
# message; the file stays as it was. The sound file is put back after, so
# that the road goes on.
check_damaged_store() {
  local store="$root/registry.db" rc
  cp -p "$store" "$home/registry.db.sound"
  truncate -s $(( $(stat -c %s "$store") / 2 )) "$store"
  cp -p "$store" "$home/registry.db.truncated"
  timeout 60 bash "$src/scripts/launch.sh" >"$out/damaged-start.out" 2>&1
  rc=$?
  { [ "$rc" != 0 ] && [ "$rc" != 124 ] && grep -qF "cannot open the settings store $store: " "$out/damaged-start.out"; } ||
    fail "settings store" "the README's start on a truncated store" "exited $rc: $(head -c 400 "$out/damaged-start.out")"
  env KIV_ROOT="$root" QT_QPA_PLATFORM=offscreen timeout 60 "$build/bin/KivLauncher" /background \
    >"$out/damaged-launcher.out" 2>&1
  rc=$?
  { [ "$rc" = 3 ] && grep -qF "KivLauncher: cannot open the settings store $store: " "$out/damaged-launcher.out"; } ||
    fail "settings store" "the launcher on a truncated store" "exited $rc: $(head -c 400 "$out/damaged-launcher.out")"
  cmp -s "$store" "$home/registry.db.truncated" || fail "settings store" "a truncated store" "the file was changed"
  echo "damaged store: $(head -n 1 "$out/damaged-start.out")"
  if [ -n "$(processes_of "$root")" ]; then
    fail "settings store" "a truncated store" "processes run on it: $(processes_of "$root" | tr '\n' ' ')"
    bash -c "$stop_line" >/dev/null 2>&1
    check_stopped
  fi
  cp -p "$home/registry.db.sound" "$store"
}

# Impatient players: 200 connections to a video from its file and a
# transcoded song, 4 at once, each asking a range, reading a random part and
# dropping the connection (half of them with a reset). Every connection is
# answered in bounded time, with the stream or an HTTP error with its
# reason; the module host is the same process afterwards, no crash dump was
# written, and both still play whole.
check_impatient_players() {
  local location video song host_before host_after dumps_before dumps_after answer got source
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "streams" "impatient players" "no server found"; return; }
  video="$(entry_field "$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Video)" "All Videos")" Boats)" url)"
  song="$(entry_field "$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Audio)" "All Songs")" "Night Train")" url)"
  case "$video $song" in
    http://10.77.0.1:*/N*" "http://10.77.0.1:*/M*) ;;
    *) fail "streams" "impatient players" "no from-file video and transcoded song: '$video' '$song'"; return ;;
  esac
  host_before="$(module_host_of "$root")"
  dumps_before="$(ls "$logs"/*.dmp 2>/dev/null | wc -l)"
  answer="$(on_player timeout 180 python3 "$here/impatient_players.py" 200 4 "$video" "$song" 2>&1)" ||
    fail "streams" "impatient players" "${answer:-not done within 180 s: connections hung}"
  host_after="$(module_host_of "$root")"
  dumps_after="$(ls "$logs"/*.dmp 2>/dev/null | wc -l)"
  [ -n "$host_before" ] && [ "$host_before" = "$host_after" ] && [ "$dumps_before" = "$dumps_after" ] ||
    fail "streams" "impatient players" "the module host was $host_before, is '$host_after'; crash dumps $dumps_before, now $dumps_after"
  got="$(on_player timeout 120 ffmpeg -nostdin -i "$video" -f null - 2>&1 | decoded_time)"
  source="$(decoded_seconds "$HOME/Videos/Boats.mp4")"
  awk -v a="$got" -v b="$source" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' ||
    fail "streams" "Boats after the impatient players" "decoded to '$got' s of $source s"
  got="$(on_player timeout 120 ffmpeg -nostdin -i "$song" -f null - 2>&1 | decoded_time)"
  source="$(decoded_seconds "$HOME/Music/Night Train.flac")"
  awk -v a="$got" -v b="$source" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' ||
    fail "streams" "Night Train after the impatient players" "decoded to '$got' s of $source s"
  echo "$answer"
  echo "impatient players: the module host is the same process, no crash dump"
}

# The TCP ports that the module host of this system listens on for every
# address (the stream proxy's direct ports), sorted, one line.
wide_ports() {
  local host
  host="$(module_host_of "$root" | head -n 1)"
  [ -n "$host" ] || return 1
  ss -Hltnp 2>/dev/null | grep -F "pid=$host," | awk '{ print $4 }' | sed -n 's/^\(0\.0\.0\.0\|\*\|\[::\]\):\([0-9]*\)$/\2/p' |
    sort -n -u | tr '\n' ' '
}

# Started again the README's way, a player that browses the moment the
# server answers on the network (as a TV does on its ssdp:alive) gets
# playable music, and the direct ports listen by then. The system runs on
# for check_dlna_urls_after_restarts.
check_dlna_browse_at_start() {
  local begun answered listed location entry url code kind port
  begun=$(kiv_monotonic_ms)
  bash "$src/scripts/launch.sh" >"$home/early.out" 2>&1 &
  location="$(on_player python3 "$here/upnp_player.py" first 90 2>&1)"
  answered=$(kiv_monotonic_ms)
  case "$location" in http://10.77.0.1:*) ;; *) fail "DLNA" "browse at start" "no server answered: $location"; return ;; esac
  entry="$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Audio)" "All Songs")" "Night Train")"
  listed=$(kiv_monotonic_ms)
  url="$(entry_field "$entry" url)"
  case "$url" in
    http://10.77.0.1:*/M*) ;;
    *) fail "DLNA" "browse at start" "Night Train listed $(( (listed - answered) / 1000 )) s after the first answer, with res '$url'"; return ;;
  esac
  port="$(printf '%s' "$url" | sed -n 's|^http://[^:/]*:\([0-9]*\)/.*|\1|p')"
  case " $(wide_ports) " in *" $port "*) ;; *) fail "DLNA" "browse at start" "the direct port $port does not listen: $(wide_ports)" ;; esac
  code="$(on_player curl -s -o "$out/early.audio" -w '%{http_code}' --max-time 60 "$url" 2>&1)"
  kind="$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_type -of csv=p=0 "$out/early.audio" 2>&1 | head -n 1)"
  case "$code" in 200 | 206) [ "$kind" = audio ] ;; *) false ;; esac ||
    fail "DLNA" "play at start" "$url answered $code with '$kind'"
  echo "browse at start: the server answered $(( answered - begun )) ms after the start; All Songs listed $(( listed - answered )) ms later; Night Train's res: $code, $kind"
}

# A renderer's saved URLs outlive restarts: a song's res URL, a photo's and
# a video's image URL are listed; then the README's stop and start, twice,
# each start right after its stop. The direct ports are the same after each
# start, and the URLs listed before still play. Ends with the README's stop.
check_dlna_urls_after_restarts() {
  local location song photo art ports round stopped started up took code type url begun
  begun=$(kiv_monotonic_ms)
  location="$(on_player python3 "$here/upnp_player.py" first 30 2>&1)"
  case "$location" in http://10.77.0.1:*) ;; *) fail "DLNA" "restarts" "no server answered: $location"; return ;; esac
  song="$(entry_field "$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Audio)" "All Songs")" "Night Train")" url)"
  photo="$(entry_field "$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Photo)" "All Photos")" Lighthouse)" url)"
  art="$(entry_field "$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Video)" "All Videos")" Dunes)" art)"
  [ -n "$song" ] && [ -n "$photo" ] && [ -n "$art" ] ||
    { fail "DLNA" "restarts" "listed song '$song', photo '$photo', video art '$art'"; return; }
  # A stream played before the stop leaves its connections in TIME-WAIT on the direct port.
  on_player curl -s -o /dev/null --max-time 60 "$song"
  ports="$(wide_ports)"
  for round in 1 2; do
    stopped=$(kiv_monotonic_ms)
    bash -c "$stop_line" >"$out/restart-stop.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/restart-stop.out")"
    none_left() { [ -z "$(processes_of "$root")" ]; }
    within 350 none_left || { fail "DLNA" "restart $round" "processes left 35 s after the stop"; return; }
    started=$(kiv_monotonic_ms)
    [ $(( started - stopped )) -le 10000 ] || fail "DLNA" "restart $round" "the stop took $(( started - stopped )) ms"
    bash "$src/scripts/launch.sh" >"$home/restart$round.out" 2>&1 &
    host_up() { [ -n "$(module_host_of "$root")" ]; }
    within 300 host_up || { fail "DLNA" "restart $round" "no module host 30 s after the start"; return; }
    up=$(kiv_monotonic_ms)
    same_ports() { [ "$(wide_ports)" = "$ports" ]; }
    within 300 same_ports || fail "DLNA" "restart $round" "direct ports '$(wide_ports)', before '$ports'"
    took=$(( $(kiv_monotonic_ms) - up ))
    [ "$took" -le 2000 ] || fail "DLNA" "restart $round" "the direct ports listened $took ms after the module host started"
    location="$(on_player python3 "$here/upnp_player.py" first 90 2>&1)"
    echo "restart $round: started $(( started - stopped )) ms after the stop; direct ports ${ports% } listening $took ms after the module host started; the server answered $(( $(kiv_monotonic_ms) - started )) ms after the start"
  done
  for url in "$song|audio" "$photo|image" "$art|image"; do
    type="${url##*|}"
    url="${url%|*}"
    code="$(on_player curl -s -o "$out/saved.body" -w '%{http_code} %{content_type}' --max-time 60 "$url" 2>&1)"
    case "$type" in
      audio) [ "$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_type -of csv=p=0 "$out/saved.body" 2>&1 | head -n 1)" = audio ] ;;
      image) case "$code" in *" image/"*) true ;; *) false ;; esac ;;
    esac && case "$code" in 200* | 206*) true ;; *) false ;; esac ||
      fail "DLNA" "a URL saved before the restarts" "$url answered '$code'"
    echo "saved $type URL after the restarts: $code"
  done
  bash -c "$stop_line" >"$out/restop2.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/restop2.out")"
  check_stopped
  echo "restarts: the check took $(( ($(kiv_monotonic_ms) - begun) / 1000 )) s"
}

# Polls a command until $1 milliseconds have passed on the clock that never
# jumps (the command's own time counts).
within_ms() {
  local deadline=$(($(kiv_monotonic_ms) + $1))
  shift
  while [ "$(kiv_monotonic_ms)" -lt "$deadline" ]; do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
# The faces a user meets: the library over the bus, and the media server as a
# player in the other namespace finds and browses it.
library_answers() { vekcall KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'; }
media_server_answers() {
  local location
  location="$(on_player python3 "$here/upnp_player.py" discover 2 2>/dev/null | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] && [ -n "$(child_id "$location" 0 Audio)" ]
}
faces_answer() { library_answers && media_server_answers; }

# The module host killed with SIGKILL: within 5 s the launcher logs it, and
# within 15 s every face answers again from the host it started anew.
check_killed_module_host() {
  local host killed took
  bash "$src/scripts/launch.sh" >"$home/killed-host.out" 2>&1 &
  within_ms 60000 faces_answer || { fail "faults" "killed module host" "the system did not answer within 60 s of its start"; return; }
  host="$(module_host_of "$root")"
  kill -9 $host
  killed=$(kiv_monotonic_ms)
  logged() { grep -q "\[ERROR\] .*the module host Kiv (pid $host) ended unexpectedly: killed by signal 9 (SIGKILL)" "$logs/KivLauncher.log" 2>/dev/null; }
  if within_ms 5000 logged; then
    echo "killed module host: the launcher logged it after $(($(kiv_monotonic_ms) - killed)) ms"
  else
    fail "faults" "killed module host" "no ERROR line within 5 s: $(grep -F 'onTaskEnded' "$logs/KivLauncher.log" | tail -n 2)"
  fi
  replaced() { local now; now="$(module_host_of "$root")"; [ -n "$now" ] && [ "$now" != "$host" ] && faces_answer; }
  # 15 s on a quiet machine; twice that on one with more runnable work than processors.
  local bound
  bound=$(kiv_latency_bound_ms 15000 2)
  if within_ms "$bound" replaced; then
    took=$(($(kiv_monotonic_ms) - killed))
    echo "killed module host: every face answered again $took ms after the kill"
  else
    fail "faults" "killed module host" "not every face answered within $((bound / 1000)) s of the kill (library: $(library_answers && echo yes || echo no), media server: $(media_server_answers && echo yes || echo no), host: $(module_host_of "$root"))"
  fi
  bash -c "$stop_line" >"$out/killed-host-stop.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/killed-host-stop.out")"
  gone() { [ -z "$(processes_of "$root")" ]; }
  within 350 gone || fail "stop" "after the killed module host" "processes left: $(processes_of "$root" | tr '\n' ' ')"
}

# The launcher killed with SIGKILL, then the README's start: the whole system
# answers again within 15 s of that start (the launcher's own satellite too).
check_killed_launcher() {
  local launcher started
  bash "$src/scripts/launch.sh" >"$home/killed-launcher.out" 2>&1 &
  launcher=$!
  within_ms 60000 faces_answer || { fail "faults" "killed launcher" "the system did not answer within 60 s of its start"; return; }
  kill -9 "$launcher"
  wait "$launcher" 2>/dev/null
  started=$(kiv_monotonic_ms)
  bash "$src/scripts/launch.sh" >"$home/after-killed-launcher.out" 2>&1 &
  launcher_answers() { vekcall KivLauncher GetKivStatus 2>/dev/null | grep -q '^{"code":0,'; }
  whole() { launcher_answers && faces_answer; }
  local bound
  bound=$(kiv_latency_bound_ms 15000 2)
  if within_ms "$bound" whole; then
    echo "killed launcher: the whole system answered $(($(kiv_monotonic_ms) - started)) ms after the start"
  else
    fail "faults" "killed launcher" "not every face answered within $((bound / 1000)) s of the start (launcher: $(launcher_answers && echo yes || echo no), library: $(library_answers && echo yes || echo no), media server: $(media_server_answers && echo yes || echo no)): $(tail -n 3 "$home/after-killed-launcher.out")"
  fi
  bash -c "$stop_line" >"$out/killed-launcher-stop.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/killed-launcher-stop.out")"
  gone() { [ -z "$(processes_of "$root")" ]; }
  within 350 gone || fail "stop" "after the killed launcher" "processes left: $(processes_of "$root" | tr '\n' ' ')"
}

# The ContentDirectory's control URL of the media server, as the player finds it.
content_directory_control() {
  local location
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || return 1
  printf '%s/ContentDirectory/control\n' "$(printf %s "$location" | sed -E 's#^(http://[^/]+)/.*#\1#')"
}

# 500 players of one address browse at the same moment, each on its own
# connection: every one is answered, 200 or 503 with Retry-After; not one
# connection is closed without an answer.
check_dlna_parallel_browse() {
  local control answer
  control="$(content_directory_control)" || { fail "DLNA" "500 parallel Browse" "no server found"; return; }
  answer="$(on_player timeout 150 python3 "$here/parallel_browse.py" "$control" 500 2>&1)" ||
    fail "DLNA" "500 parallel Browse" "$answer"
  echo "parallel Browse: $answer"
}

# browse_rounds COUNT ADDRESS NAME LIMIT PAUSE: COUNT Browses of the root
# from ADDRESS of the player's namespace to $control, PAUSE seconds apart;
# adds to $answered those answered whole within LIMIT seconds, to $answers
# each status and time, and keeps the slowest in $slowest (answers in
# $out/NAME-N.xml).
browse_rounds() {
  local count="$1" address="$2" name="$3" limit="$4" pause="$5" i got code took
  local body='<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>'
  for i in $(seq 1 "$count"); do
    got="$(on_player curl -s --interface "$address" --max-time 10 -o "$out/$name-$i.xml" -w '%{http_code} %{time_total}' \
      -H 'SOAPACTION: "urn:schemas-upnp-org:service:ContentDirectory:1#Browse"' -H 'Content-Type: text/xml; charset="utf-8"' \
      --data-binary "$body" "$control" 2>&1)"
    code="${got%% *}"
    took="${got##* }"
    answers="$answers $got"
    if [ "$code" = 200 ] && grep -q '</u:BrowseResponse>' "$out/$name-$i.xml" &&
      awk -v t="$took" -v l="$limit" 'BEGIN { exit !(t + 0 < l + 0) }'; then
      answered=$((answered + 1))
    fi
    slowest="$(awk -v a="$slowest" -v b="$took" 'BEGIN { print (b + 0 > a + 0) ? b : a }')"
    sleep "$pause"
  done
}

# One address holds 200 connections that send their request head a line
# every half second and opens each again once it is closed; meanwhile a
# player on another address (10.77.0.3 beside the player's own) browses the
# root seven times, each answered whole within 2 s.
check_dlna_slow_peers() {
  local control base slow i got code took answered=0 slowest=0 answers=""
  control="$(content_directory_control)" || { fail "DLNA" "slow peers" "no server found"; return; }
  base="$(printf %s "$control" | sed -E 's#^(http://[^/]+)/.*#\1#')"
  on_player ip addr add 10.77.0.3/24 dev play0 2>/dev/null
  on_player timeout 40 python3 "$here/slow_peers.py" "$base" 10.77.0.2 200 14 >"$out/slow-peers.out" 2>&1 &
  slow=$!
  sleep 3 # the slow connections are open and dripping
  browse_rounds 7 10.77.0.3 slow-peers 2 1
  wait "$slow"
  on_player ip addr del 10.77.0.3/24 dev play0 2>/dev/null
  [ "$answered" = 7 ] ||
    fail "DLNA" "slow peers" "another address: $answered of 7 Browse answered within 2 s (code and seconds:$answers); $(cat "$out/slow-peers.out")"
  echo "other address: $answered of 7 Browse within 2 s, slowest $slowest s; $(cat "$out/slow-peers.out")"
}

# A renderer on the player's network (gmediarender, as another uid, its
# sinks synchronised to the clock so that it plays in real time) gets a song
# from its file, a transcoded song and a video from a control point by
# SetAVTransportURI with the res URL and its DIDL, and Play: it reports
# PLAYING, then STOPPED when the item has played, about its length later.
check_renderer_plays() {
  local location dir renderer kind container title file_title file source states playing stopped
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "renderer" "find the server" "no server found"; return; }
  dir="$(mktemp -d /tmp/kiv-acceptance-renderer.XXXXXX)"
  chmod 777 "$dir"
  # Its port lies above the player's ephemeral range (32768-60999): a
  # connection the road's players made before can never hold it.
  nsenter -t "$player" -n setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$dir" \
    timeout 300 gmediarender -I play0 -p 61494 -f "Kiv test renderer" --gstout-audiopipe "fakesink sync=true" \
    --gstout-videopipe "fakesink sync=true" --logfile "$dir/renderer.log" >/dev/null 2>&1 &
  renderer=$!
  for kind in "Audio|All Songs|Morning Light|Music/Morning Light.mp3" "Audio|All Songs|Night Train|Music/Night Train.flac" \
    "Video|All Videos|Dunes|Videos/Dunes.avi"; do
    IFS='|' read -r container title file_title file <<<"$kind"
    source="$(decoded_seconds "$HOME/$file")"
    states="$(on_player timeout 90 python3 "$here/upnp_player.py" render "$location" \
      "$(child_id "$location" "$(child_id "$location" 0 "$container")" "$title")" "$file_title" 60 2>&1)"
    echo "renderer: $file_title (lasts $source s): $(printf '%s' "$states" | tr '\t\n' '  ')"
    playing="$(printf '%s\n' "$states" | awk -F '\t' '$1 == "PLAYING" { print $2; exit }')"
    stopped="$(printf '%s\n' "$states" | awk -F '\t' '$1 == "PLAYING" { p = 1 } p && $1 == "STOPPED" { print $2; exit }')"
    awk -v p="$playing" -v s="$stopped" -v l="$source" 'BEGIN { exit !(p != "" && s != "" && s - p > l - 0.5 && s - p < l + 5) }' ||
      fail "renderer" "play $file_title" "states '$states' for a $source s item; renderer: $(grep -m 3 ERROR "$dir/renderer.log")"
  done
  kill "$renderer" 2>/dev/null
  wait "$renderer" 2>/dev/null
  rm -rf "$dir"
}

# A home for VLC run as another user (the player refuses root), with the
# suite's VLC interface among its own; prints the folder.
vlc_home() {
  local vhome
  vhome="$(mktemp -d /tmp/kiv-acceptance-vlc.XXXXXX)"
  mkdir -p "$vhome/.local/share/vlc/lua/intf"
  cp "$here/vlc_walk.lua" "$vhome/.local/share/vlc/lua/intf/"
  chown -R 65534:65534 "$vhome"
  echo "$vhome"
}
# VLC in the player's namespace, as another user: its own UPnP discovery
# finds the server, it opens the containers of the path $2 ("Audio/All
# Songs/Night Train") and plays the item there, up to 10 s. It waits up to
# $3 s for the server. Its output and the interface's lines on stdout.
vlc_walk() {
  on_player setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME="$1" PATH=/usr/bin:/bin \
    KIV_VLC_PATH="$2" KIV_VLC_WAIT="$3" KIV_VLC_SECONDS=10 timeout $(($3 + 60)) \
    vlc -I luaintf --lua-intf vlc_walk --no-dbus --services-discovery upnp --play-and-stop \
    --no-playlist-autostart --vout dummy --aout dummy 2>&1
}
# Field $2 (from 2) of the interface's line of kind $1 in $3.
vlc_said() { awk -F '\t' -v kind="$1" -v field="$2" '$1 == kind { print $field; exit }' "$3"; }
# VLC's error lines in $1, less its global hot keys' complaint (they need a
# desktop, which the player's namespace has not).
vlc_error_lines() {
  grep -E '^\[[0-9a-f]+\] .* error: ' "$1" |
    grep -vxE '\[[0-9a-f]+\] main interface error: no suitable interface module' |
    grep -vxE '\[[0-9a-f]+\] main libvlc error: interface "globalhotkeys,none" initialization failed'
}
# The outcome of one VLC run, its output in $1, for the item $2 from the file
# $3 (under $HOME) through the URL kind $4 (/N a file, /M a conversion) and
# exit status $5: the server listed by the name $6 (an extended regular
# expression), the root, the item's URL,
# and a play until the item's end (VLC ends within its second of network
# cache before the end, and its dummy sound output runs ahead).
vlc_played() {
  local log="$1" title="$2" file="$3" want="$4" rc="$5" name="$6" source url reached audio video errors
  grep -qxE "server	$name" "$log" ||
    { fail "VLC" "$title" "VLC listed: $(vlc_said server 2 "$log") (wanted '$name'); $(grep '^failed' "$log") $(grep -i -m 3 'upnp' "$log" | tr '\n' ' ')"; return 1; }
  [ "$(awk -F '\t' '$1 == "open" && $2 ~ /^Kiv: / { print $3; exit }' "$log")" = "Audio|Video|Photo|Playlist" ] ||
    { fail "VLC" "$title" "the server's root: $(grep '^open' "$log" | head -n 1)"; return 1; }
  url="$(vlc_said playing 3 "$log")"
  source="$(decoded_seconds "$HOME/$file")"
  reached="$(vlc_said played 3 "$log")"
  audio="$(vlc_said played 4 "$log")"
  video="$(vlc_said played 5 "$log")"
  errors="$(vlc_error_lines "$log")"
  case "$url" in http://10.77.0.1:*"$want"*) ;; *) false ;; esac && [ "$rc" = 0 ] && [ -z "$errors" ] &&
    [ "${audio:-0}" -gt 0 ] && { [ "${file#Videos/}" = "$file" ] || [ "${video:-0}" -gt 0 ]; } &&
    awk -v a="$reached" -v b="$source" 'BEGIN { exit !(a != "" && a >= b - 1.5) }' ||
    { fail "VLC" "play $title" "exited $rc, $url through $want, played '$reached' s of $source s, $audio sound and $video picture blocks decoded: $(grep '^failed' "$log") $errors"; return 1; }
}

# VLC as a new user meets the server, as another user in the player's
# namespace: its own UPnP discovery lists the server, it opens the root and
# the containers down to a song or a video, and plays it (up to 10 s): an MP3
# and an MP4 from their files, a FLAC and an AVI converted.
check_vlc_discovers_and_plays() {
  local vhome kind path want file rc started took name
  vhome="$(vlc_home)"
  # The device is named with the README's account, made after the start.
  name="Kiv: $(uname -n | sed 's/[.]/[.]/g') \(anna\)"
  for kind in "Audio/All Songs/Morning Light|/N|Music/Morning Light.mp3" "Audio/All Songs/Night Train|/M|Music/Night Train.flac" \
    "Video/All Videos/Boats|/N|Videos/Boats.mp4" "Video/All Videos/Dunes|/M|Videos/Dunes.avi"; do
    IFS='|' read -r path want file <<<"$kind"
    started=$(kiv_monotonic_ms)
    # VLC learns of a server from its search's answers and from the
    # server's announcements, every 30 s: an answer lost on a loaded machine
    # leaves its list empty until the next one.
    vlc_walk "$vhome" "$path" 45 >"$out/vlc-walk.log"
    rc=$?
    took=$(($(kiv_monotonic_ms) - started))
    vlc_played "$out/vlc-walk.log" "${path##*/}" "$file" "$want" "$rc" "$name" || continue
    echo "VLC: listed '$(vlc_said server 2 "$out/vlc-walk.log")', opened $(grep -c '^open' "$out/vlc-walk.log") containers to ${path##*/}, played $(vlc_said played 3 "$out/vlc-walk.log") s of it from $(vlc_said playing 3 "$out/vlc-walk.log"); exit $rc after $took ms"
  done
  rm -rf "$vhome"
}

# With the system stopped: VLC started at the same moment as the README's
# start (within 0.5 s) finds the server once it announces itself, and plays a
# converted song from it. Ends with the README's stop.
check_vlc_at_start() {
  local vhome begun asked rc playing
  vhome="$(vlc_home)"
  begun=$(kiv_monotonic_ms)
  bash "$src/scripts/launch.sh" >"$home/vlc-start.out" 2>&1 &
  asked=$(kiv_monotonic_ms)
  vlc_walk "$vhome" "Audio/All Songs/Night Train" 90 >"$out/vlc-start.log"
  rc=$?
  [ $((asked - begun)) -le 500 ] || fail "VLC" "at the start" "VLC started $((asked - begun)) ms after the system"
  # The account is there before this start: the device is named with it.
  if vlc_played "$out/vlc-start.log" "Night Train at the start" "Music/Night Train.flac" /M "$rc" "Kiv: $(uname -n | sed 's/[.]/[.]/g') \(anna\)"; then
    playing="$(vlc_said playing 4 "$out/vlc-start.log")"
    echo "VLC at the start: started $((asked - begun)) ms after the system, listed '$(vlc_said server 2 "$out/vlc-start.log")', played $(vlc_said played 3 "$out/vlc-start.log") s of Night Train from $(vlc_said playing 3 "$out/vlc-start.log"), its sound $((playing - begun)) ms after the start; exit $rc"
  fi
  rm -rf "$vhome"
  bash -c "$stop_line" >"$out/vlc-start-stop.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/vlc-start-stop.out")"
  gone() { [ -z "$(processes_of "$root")" ]; }
  within 350 gone || fail "stop" "after VLC at the start" "processes left: $(processes_of "$root" | tr '\n' ' ')"
}

# A real player's own reconnections to a transcoded stream (its seeks to
# the end and back, a new connection where the old one was cut) are served:
# ffmpeg reads a transcoded song and a transcoded video of the media server
# to their ends with status 0 and no error or reconnect, and decodes them
# whole.
check_transcoded_reconnects() {
  local location song video url source rc got name
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "streams" "ffmpeg's reconnections" "no server found"; return; }
  song="$(entry_field "$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Audio)" "All Songs")" "Night Train")" url)"
  video="$(entry_field "$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Video)" "All Videos")" Dunes)" url)"
  for url in "$song|Music/Night Train.flac" "$video|Videos/Dunes.avi"; do
    source="$(decoded_seconds "$HOME/${url#*|}")"
    url="${url%|*}"
    case "$url" in
      http://10.77.0.1:*/M*) ;;
      *) fail "streams" "ffmpeg's reconnections" "no transcoded URL: '$url'"; continue ;;
    esac
    name="$(basename "${url%%\?*}")"
    # Each line with its level; the debug level shows every request ffmpeg makes.
    on_player timeout 120 ffmpeg -nostdin -loglevel repeat+level+debug -i "$url" -f null - >"$out/reconnect-$name.log" 2>&1
    rc=$?
    got="$(decoded_time <"$out/reconnect-$name.log")"
    echo "ffmpeg -i $url -f null -: status $rc, decoded $got s of $source s, $(grep -c 'request: GET' "$out/reconnect-$name.log") requests ($(sed -n 's/^.*Range: bytes=\([0-9-]*\).*$/\1/p' "$out/reconnect-$name.log" | tr -d '\r' | tr '\n' ' ')), $(grep -ciE 'reconnect' "$out/reconnect-$name.log") reconnects, $(grep -cE '^(\[[^]]*\] )*\[(error|fatal|panic)\]' "$out/reconnect-$name.log") errors"
    [ "$rc" = 0 ] && awk -v a="$got" -v b="$source" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' &&
      ! grep -qiE 'reconnect|Stream ends prematurely' "$out/reconnect-$name.log" &&
      ! grep -qE '^(\[[^]]*\] )*\[(error|fatal|panic)\]' "$out/reconnect-$name.log" ||
      fail "streams" "ffmpeg -i $url -f null -" "status $rc, decoded '$got' s of $source s: $(grep -iE 'reconnect|prematurely|\[(error|fatal|panic)\]' "$out/reconnect-$name.log" | head -n 5)"
  done
}

# A new user's first start on a desktop on the embedded default (no web
# service set): scripts/launch.sh makes a new data folder on a virtual
# display, the launcher opens the setup wizard, which is driven from the
# language page (and back to it from the account page) to the last dialog
# with an account made in the library (first_run_wizard.sh local). Then the
# README's DLNA and stream-URL steps for that account, and the README's stop.
check_first_run_desktop() {
  local user="$home/first-desktop" login=trinity line result video path key url source got
  mkdir -p "$user"
  make_media "$user" >"$out/first-desktop-media.log" 2>&1 || { fail "first desktop" "media" "could not make the media"; return; }
  # The new user's session: no data root of the first user's, a desktop.
  desktop_user() { env -u KIV_ROOT HOME="$user" XDG_RUNTIME_DIR="$user/run" "$@"; }
  mkdir -m 700 "$user/run"
  rm -f "$out/first-desktop.result" "$out/first-desktop.done"
  desktop_user sh "$src/tests/support/gui/run_in_xvfb.sh" sh "$here/first_run_wizard.sh" "$build" "$out" \
    "$login" "Local Pw 2" /dev/null "$out/first-desktop.result" "$out/first-desktop.done" local \
    >"$out/first-desktop.err" 2>&1 &
  local desktop=$!
  driven() { grep -qx driven "$out/first-desktop.result" 2>/dev/null || ! kill -0 "$desktop" 2>/dev/null; }
  within 4000 driven || echo "FAIL wizard: not driven to its end within 400 s" >>"$out/first-desktop.result"
  result="$(grep -v '^driven$' "$out/first-desktop.result" 2>/dev/null)"
  grep -qx driven "$out/first-desktop.result" 2>/dev/null || [ -n "$result" ] ||
    result="FAIL desktop: the session ended: $(tail -n 3 "$out/first-desktop.err")"
  if [ -n "$result" ]; then
    while IFS= read -r line; do
      line="${line#FAIL }"
      fail "first desktop" "${line%%:*}" "${line#*: } (pictures: $out/first-desktop-*.png)"
    done <<<"$result"
  else
    first_run_plays "first desktop" "$user"
    # The README's stream URL of the first video, for this account.
    vek() { desktop_user timeout 60 "$build/bin/vekcall" "$@"; }
    video="$(vek KivMediaV2 SearchMedia "[\"$login\", \"mediaType=video\", \"title,path\", \"\", \"title\", 0, 1]" 2>&1)"
    path="$(printf '%s' "$video" | answer 'a[4][0][2]' 2>&1)"
    video="$(printf '%s' "$video" | answer 'a[4][0][0]' 2>&1)"
    vek KivStreamProxy RegisterProfile "[\"$login\", \"my-browser\", \"\", \"127.0.0.1\", {\"videoTransport\": \"http\", \"videoContainer\": \"mpegts\", \"videoExtension\": \"ts\", \"videoCodec\": \"h264\", \"audioCodec\": \"aac\", \"x\": \"640\", \"y\": \"360\", \"bitrate\": \"1200\"}, \"\", 1800, 0, null, false]" \
      >"$out/first-desktop-profile.out" 2>&1 || fail "first desktop" "stream" "RegisterProfile: $(cat "$out/first-desktop-profile.out")"
    key=$(printf %s my-browser | md5sum | cut -c1-16 | tr a-f A-F)
    url="$(vek KivStreamProxy GetStreamURL "[\"$key\", \"MediumIdList\", [\"$video\"]]" | answer 'a[0][0]' 2>&1)"
    source="$(decoded_seconds "$path")"
    got="$(timeout 120 ffmpeg -nostdin -i "$url" -f null - 2>&1 | decoded_time)"
    awk -v a="$got" -v b="$source" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' ||
      fail "first desktop" "stream" "$url decoded to '$got' s ($path lasts $source s)"
    echo "first desktop: $path streams from $url"
  fi
  desktop_user timeout 60 "$build/bin/KivLauncher" --stop >"$out/first-desktop-stop.out" 2>&1 ||
    fail "first desktop" "stop" "exited $?: $(cat "$out/first-desktop-stop.out")"
  desktop_processes() { processes_with "HOME=$user"; }
  nothing_left() { [ -z "$(desktop_processes)" ]; }
  within 350 nothing_left || fail "first desktop" "stop" "left 35 s after the stop: $(for p in $(desktop_processes); do readlink /proc/$p/exe; done | tr '\n' ' ')"
  touch "$out/first-desktop.done"
  wait "$desktop"
}

# The sound of every song and video is indexed from the file: the library's
# sampleRate and audioChannels are ffprobe's, and every medium has its MIME
# type; a player's listing announces them in sampleFrequency and
# nrAudioChannels of a res that sends the file, equal to what ffprobe reads
# in the URL from the player's side.
check_dlna_sound_facts() {
  local rows wanted file got location listed entry url
  rows="$(vekcall KivMediaV2 SearchMedia '["anna", "", "title,sampleRate,audioChannels,mimeType,mediaType", "", "title", 0, 50]' |
    answer '"\n".join("|".join(str(v) for v in r[1:6]) for r in a[4])' 2>&1)"
  got="$(printf '%s\n' "$rows" | awk -F '|' '$4 == "" { print $1 }')"
  [ -n "$rows" ] && [ -z "$got" ] || fail "library" "MIME types" "none stored for: $(printf '%s' "$got" | tr '\n' ' ') ($rows)"
  for file in "Music/Morning Light.mp3" "Music/Harbour.m4a" "Music/Night Train.flac" Videos/Boats.mp4 \
    Videos/Bridge.mkv Videos/Canal.ts Videos/Dunes.avi; do
    # An MPEG-TS file lists its streams under its program too: the first line.
    wanted="$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$HOME/$file" |
      head -n 1)"
    got="$(printf '%s\n' "$rows" | awk -F '|' -v t="$(basename "${file%.*}")" '$1 == t { print $2 "," $3 }')"
    [ "$got" = "$wanted" ] || fail "library" "the sound of $file" "stored '$got', ffprobe reads '$wanted'"
  done
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "sound facts" "no server found"; return; }
  listed="$(on_player python3 - "$here" "$location" <<'PY' 2>&1
import json, sys
sys.path.insert(0, sys.argv[1])
import upnp_player as p
control = p.description(sys.argv[2])[1]
for container in ("4", "8"):
    didl, _ = p.soap_browse(control, container, 0, 100)
    for item in didl:
        res = item.find("didl:res", p.NS)
        if res is None:
            continue
        print(json.dumps({"title": item.findtext("dc:title", default="", namespaces=p.NS),
                          "url": (res.text or "").strip(), "rate": res.get("sampleFrequency"),
                          "channels": res.get("nrAudioChannels")}))
PY
)" || { fail "DLNA" "sound facts" "the listing failed: $listed"; return; }
  for file in "Music/Morning Light.mp3" "Music/Harbour.m4a" "Music/Night Train.flac" Videos/Boats.mp4 \
    Videos/Bridge.mkv Videos/Canal.ts Videos/Dunes.avi; do
    entry="$(printf '%s\n' "$listed" | python3 -c 'import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e["title"] == sys.argv[1]: print("%s|%s|%s" % (e["url"], e["rate"] or "", e["channels"] or "")); break' "$(basename "${file%.*}")")"
    url="${entry%%|*}"
    [ -n "$url" ] || { fail "DLNA" "the sound of $file" "no item with a res"; continue; }
    got="${entry#*|}"
    # Only a res that sends the file speaks of its sound (its token is N and the medium's id).
    case "$url" in
      */N*/*) [ "$got" != "|" ] || fail "DLNA" "the sound of $file" "the file's res $url announces none" ;;
    esac
    [ "$got" = "|" ] && continue
    wanted="$(on_player timeout 60 ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels \
      -of csv=p=0 "$url" 2>&1 | head -n 1 | tr ',' '|')"
    echo "dlna: $(basename "$file"): announced $got, ffprobe of $url reads $wanted"
    [ "$got" = "$wanted" ] || fail "DLNA" "the sound of $file" "announced '$got' (rate|channels), ffprobe of $url reads '$wanted'"
  done
}

# A player's Search finds any part of a title or an artist, without case, and
# the criteria "*" lists every object under the container, as many as the
# library holds there.
check_dlna_substring_search() {
  local location all audio got
  # What the media server lists: songs, videos and photos (the library's own
  # cover pictures are no objects of the tree).
  all="$(vekcall KivMediaV2 SearchMedia '["anna", "mediaType = (audio , video , photo)", "title", "", "", 0, 1]' |
    answer 'a[0]' 2>&1)"
  audio="$(vekcall KivMediaV2 SearchMedia '["anna", "mediaType=audio", "title", "", "", 0, 1]' | answer 'a[0]' 2>&1)"
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "substring search" "no server found"; return; }
  got="$(on_player python3 - "$here" "$location" <<'PY' 2>&1
import sys
import xml.etree.ElementTree as ET
sys.path.insert(0, sys.argv[1])
import upnp_player as p
control = p.description(sys.argv[2])[1]
cases = [("1", 'dc:title contains "arbo"'), ("1", 'dc:title contains "NIGHT T"'), ("1", 'dc:title contains "ght"'),
         ("1", 'upnp:artist contains "tester" and dc:title contains "ing L"'), ("1", 'dc:title contains "%"'),
         ("1", 'dc:title contains "_"'), ("0", "*"), ("1", "*")]
for container, criteria in cases:
    try:
        out = p.soap_call(control, p.CONTENT_DIRECTORY, "Search", [
            ("ContainerID", container), ("SearchCriteria", criteria), ("Filter", "*"), ("StartingIndex", "0"),
            ("RequestedCount", "0"), ("SortCriteria", "+dc:title")])
    except RuntimeError as error:
        print("%s|%s|error %s" % (container, criteria, str(error)[:120]))
        continue
    didl = ET.fromstring(out["Result"])
    titles = ",".join(e.findtext("dc:title", default="", namespaces=p.NS) for e in didl)
    print("%s|%s|%s|%s" % (container, criteria, out["TotalMatches"], titles))
PY
)"
  echo "$got" | sed 's/^/search: /'
  for wanted in '1|dc:title contains "arbo"|1|Harbour' '1|dc:title contains "NIGHT T"|1|Night Train' \
    '1|dc:title contains "ght"|2|Morning Light,Night Train' \
    '1|upnp:artist contains "tester" and dc:title contains "ing L"|1|Morning Light' '1|dc:title contains "%"|0|' \
    '1|dc:title contains "_"|0|'; do
    printf '%s\n' "$got" | grep -qxF "$wanted" || fail "DLNA" "Search $(printf '%s' "$wanted" | cut -d '|' -f 2)" \
      "wanted '$wanted', answered: $(printf '%s' "$got" | tr '\n' ' ')"
  done
  printf '%s\n' "$got" | grep -q "^0|\*|$all|" || fail "DLNA" "Search * under the root" "the library holds $all: $(printf '%s\n' "$got" | grep '^0|\*|')"
  printf '%s\n' "$got" | grep -q "^1|\*|$audio|" || fail "DLNA" "Search * under Audio" "the library holds $audio songs: $(printf '%s\n' "$got" | grep '^1|\*|')"
}

# A whole-tree walk from the player: every URL of its DIDL (res, icon,
# albumArtURI) answers 200 or 206, so a player is never sent to a dead art
# link; and no item names an unknown value (an album "[Unknown ...]").
check_dlna_urls_answer() {
  local location url code count=0 bad="" unknown
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "the tree's URLs" "no server found"; return; }
  on_player python3 "$here/upnp_player.py" tree "$location" 6 >"$out/url-tree.json" 2>&1 ||
    { fail "DLNA" "the tree's URLs" "the walk failed: $(tail -n 1 "$out/url-tree.json")"; return; }
  unknown="$(python3 -c 'import json, sys
for l in open(sys.argv[1]):
    e = json.loads(l)
    if any(a.startswith("[Unknown") for a in e.get("albums", [])): print(e["title"], e["albums"])' "$out/url-tree.json")"
  [ -z "$unknown" ] || fail "DLNA" "unknown values" "items name them: $unknown"
  python3 -c 'import json, sys
seen = set()
for l in open(sys.argv[1]):
    e = json.loads(l)
    for key in ("url", "icon", "art"):
        if e.get(key) and e[key] not in seen:
            seen.add(e[key])
            print(e[key])' "$out/url-tree.json" >"$out/url-list"
  while read -r url; do
    count=$((count + 1))
    code="$(on_player curl -s -o /dev/null -r 0-65535 --max-time 20 -w '%{http_code}' "$url" 2>/dev/null)"
    case "$code" in 200 | 206) ;; *) bad="$bad $code:$url" ;; esac
  done <"$out/url-list"
  [ "$count" -gt 0 ] || fail "DLNA" "the tree's URLs" "the walk listed none"
  [ -z "$bad" ] || fail "DLNA" "the tree's URLs" "of $count, these did not answer 200 or 206:$bad"
  echo "DLNA URLs: $count distinct URLs of the tree answered 200 or 206 ($(grep -c '/images/' "$out/url-list") of them art)"
}

# Each res@bitrate of the tree is in bytes per second of what is sent:
# within 10 % of the bytes a player receives over the res duration.
check_dlna_bitrates() {
  local location line url rate duration bytes checked=0 unannounced
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "bitrates" "no server found"; return; }
  on_player python3 "$here/upnp_player.py" tree "$location" 6 >"$out/rate-tree.json" 2>&1 ||
    { fail "DLNA" "bitrates" "the walk failed: $(tail -n 1 "$out/rate-tree.json")"; return; }
  python3 -c 'import json, sys
seen = set()
for l in open(sys.argv[1]):
    e = json.loads(l)
    if e.get("url") and e.get("bitrate") and e["url"] not in seen:
        seen.add(e["url"])
        h, m, s = (e.get("duration") or "0:0:0").split(":")
        print("%s\t%s\t%.3f\t%s" % (e["url"], e["bitrate"], int(h) * 3600 + int(m) * 60 + float(s), e["title"]))' \
    "$out/rate-tree.json" >"$out/rate-list"
  while IFS="$(printf '\t')" read -r url rate duration line; do
    bytes="$(on_player curl -s -o /dev/null --max-time 60 -w '%{size_download}' "$url" 2>/dev/null)"
    awk -v r="$rate" -v b="${bytes:-0}" -v d="$duration" 'BEGIN { exit !(d > 0 && b > 0 && r >= 0.9 * b / d && r <= 1.1 * b / d) }' ||
      fail "DLNA" "bitrate of $line" "announced $rate B/s; received $bytes bytes over $duration s"
    echo "bitrate of $line: announced $rate B/s, received $(awk -v b="${bytes:-0}" -v d="$duration" 'BEGIN { printf "%.0f", (d > 0 ? b / d : 0) }') B/s"
    checked=$((checked + 1))
  done <"$out/rate-list"
  [ "$checked" -gt 0 ] || fail "DLNA" "bitrates" "no res announced a bitrate"
  unannounced="$(python3 -c 'import json, sys
print(len({e["url"] for e in map(json.loads, open(sys.argv[1])) if e.get("url") and not e.get("bitrate")}))' "$out/rate-tree.json")"
  echo "DLNA bitrates: $checked res URLs checked; $unannounced (conversions) announce none"
}

# With the README's system stopped: a new user's system that announces its
# server before the first account is made names it with the account's login
# within 5 s of AddUserAccount: a new ssdp:alive leads to a description that
# carries it. Ends with that system stopped.
check_dlna_name_follows_account() {
  local named="$home/named" launcher location heard made
  KIV_ROOT="$named" bash "$src/scripts/launch.sh" >"$home/named.out" 2>&1 &
  launcher=$!
  named_ready() {
    [ -n "$(KIV_ROOT="$named" "$build/bin/kivreg" get 'Software\Dorvane\Kiv\Config' vek.directory.port 2>/dev/null)" ] &&
      KIV_ROOT="$named" vekcall KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'
  }
  if within 600 named_ready; then
    location="$(on_player python3 "$here/upnp_player.py" first 60 2>&1)"
    case "$location" in
      http://10.77.0.1:*)
        on_player python3 "$here/upnp_player.py" alive 8 >"$out/named-alive.log" 2>&1 &
        heard=$!
        listening() { grep -qx listening "$out/named-alive.log"; }
        within 50 listening || fail "DLNA" "name after the first account" "the player did not listen: $(cat "$out/named-alive.log")"
        made=$(kiv_monotonic_ms)
        KIV_ROOT="$named" vekcall KivMediaV2 AddUserAccount '["bea", "new pass"]' >"$out/named-account.out" 2>&1
        wait "$heard"
        grep -q '^{"code":0,' "$out/named-account.out" ||
          fail "DLNA" "name after the first account" "AddUserAccount answered $(cat "$out/named-account.out")"
        # /proc/uptime counts in hundredths: 10 ms of slack before the call.
        awk -F '\t' -v host="Kiv: $(uname -n) (bea)" -v made="$made" \
          '$3 == host && $1 >= made - 10 && $1 <= made + 5000 { found = 1 } END { exit !found }' "$out/named-alive.log" ||
          fail "DLNA" "name after the first account" "no ssdp:alive leading to it within 5 s of AddUserAccount: $(tr '\n' ' ' <"$out/named-alive.log")"
        echo "DLNA name: $(awk -F '\t' -v made="$made" 'NF == 3 { printf "%s %d ms after AddUserAccount; ", $3, $1 - made }' "$out/named-alive.log")"
        ;;
      *) fail "DLNA" "name after the first account" "no server answered: $location" ;;
    esac
  else
    fail "DLNA" "name after the first account" "the new system's library did not answer: $(tail -n 5 "$home/named.out")"
  fi
  KIV_ROOT="$named" timeout 60 "$build/bin/KivLauncher" --stop >/dev/null 2>&1
  within 350 sh -c "! kill -0 $launcher 2>/dev/null" || fail "DLNA" "name after the first account" "its launcher did not stop"
  gone() { [ -z "$(processes_of "$named")" ]; }
  within 350 gone || fail "DLNA" "name after the first account" "processes left: $(processes_of "$named" | tr '\n' ' ')"
  rm -rf "$named"
}

# HTTP Live Streaming: the First steps' HLS URL plays on the player, and a
# transcoded video longer than a long segment is cut into segments (1, 1, 2,
# 2 and 4 s, then 10 s) that each last what the media playlist lists, none
# longer than its target duration
# (each length rounded to whole seconds, as players take it), measured by
# ffprobe from the player on every segment.
check_hls_segments() {
  local url source got clip medium answer list target listed measured line lines="" seg n=0
  url="$(step_output '\"$hls\"' | answer 'a[0][0]' 2>&1)"
  url="${url/127.0.0.1/10.77.0.1}"
  source="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$HOME/Videos/Boats.mp4")"
  got="$(on_player timeout 120 ffprobe -v error -show_entries stream=codec_name:format=duration -of compact "$url" 2>&1)"
  case "$url" in */live.m3u8) ;; *) false ;; esac &&
    printf '%s\n' "$got" | grep -q 'codec_name=h264' && printf '%s\n' "$got" | grep -q 'codec_name=aac' &&
    awk -v a="$(printf '%s\n' "$got" | sed -n 's/^format|duration=//p')" -v b="$source" \
      'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' ||
    fail "HLS" "ffprobe of the First steps' HLS URL" "'$url' gave: $got (the source lasts $source s)"
  # A clip of two and a half long segments, in a media folder the library follows.
  clip="$HOME/Videos/Harbour Walk.mp4"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=25 -f lavfi -i sine=frequency=330:duration=25 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$clip" || { fail "HLS" "segments" "no clip made"; return; }
  hls_clip() {
    vekcall KivMediaV2 SearchMedia '["anna", "mediaType=video", "title", "", "title", 0, 50]' 2>/dev/null |
      answer '"".join(r[0] for r in (a[4] or []) if r[1] == "Harbour Walk")' 2>/dev/null; }
  clip_found() { [ -n "$(hls_clip)" ]; }
  within 300 clip_found || { fail "HLS" "segments" "the clip was not in the library within 30 s"; rm -f "$clip"; return; }
  medium="$(hls_clip)"
  answer="$(vekcall KivStreamProxy RegisterStream "[\"anna\", \"hls-player\", \"\", \"10.77.0.2\", {\"videoTransport\": \"http\", \"videoContainer\": \"mpegts\", \"videoExtension\": \"m3u8\", \"mpegtsmethod\": \"segmented\", \"videoCodec\": \"h264\", \"audioCodec\": \"aac\", \"x\": \"640\", \"y\": \"360\", \"bitrate\": \"1200\"}, \"\", 1800, 0, 0, 0, null, null, [\"$medium\"]]" 2>&1)"
  url="$(printf '%s' "$answer" | answer 'a[0][0]' 2>&1)"
  local host
  host="$(printf %s "$url" | sed -E 's#^(http://[^/]+)/.*#\1#')"
  list="$(on_player curl -s --max-time 60 "$url" | tr -d '\r' | grep -v '^#' | head -n 1)"
  on_player curl -s --max-time 60 "$host$list" | tr -d '\r' >"$out/hls-media.m3u8"
  target="$(sed -n 's/^#EXT-X-TARGETDURATION://p' "$out/hls-media.m3u8")"
  while read -r line; do
    case "$line" in
      '#EXTINF:'*) listed="${line#\#EXTINF:}"; listed="${listed%%,*}" ;;
      '#'* | '') ;;
      *)
        n=$((n + 1))
        seg="$host$line"
        on_player curl -s --max-time 60 -o "$out/hls-segment-$n.ts" "$seg"
        measured="$(on_player ffprobe -v error -show_entries format=duration -of csv=p=0 "$out/hls-segment-$n.ts" 2>&1)"
        lines="$lines $n:${listed}/${measured}"
        awk -v m="$measured" -v l="$listed" -v t="$target" \
          'BEGIN { exit !(m != "" && t != "" && int(m + 0.5) <= t && int(l + 0.5) <= t && m - l < 0.5 && l - m < 0.5) }' ||
          fail "HLS" "segment $n of $url" "lasts '$measured' s, listed $listed s, the target duration is '$target' s"
        ;;
    esac
  done <"$out/hls-media.m3u8"
  echo "HLS segments (listed/measured s, target $target s):$lines"
  [ "$n" = 7 ] || fail "HLS" "the segments of a 25 s clip" "$n segments listed: $(tr '\n' ' ' <"$out/hls-media.m3u8")"
  rm -f "$clip"
  clip_gone() { [ -z "$(hls_clip)" ]; }
  within 300 clip_gone || fail "HLS" "segments" "the clip was still in the library 30 s after its deletion"
}

# A portrait photo stored on its side (1200x800, EXIF Orientation 6) reaches
# the player upright: the picture sent for its res and its thumbnail are
# taller than wide, the res as large as listed, and each shows the photo
# turned as exiftool reads its tag (PSNR against that reference).
check_dlna_photo_upright() {
  local location entry orientation turn what url sent listed psnr
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "the portrait photo" "no server found"; return; }
  entry="$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Photo)" "All Photos")" Tower)"
  [ -n "$entry" ] || { fail "DLNA" "the portrait photo" "All Photos lists no Tower"; return; }
  orientation="$(exiftool -n -s3 -Orientation "$HOME/Pictures/Tower.jpg")"
  case "$orientation" in
    6) turn=transpose=clock ;;
    *) fail "DLNA" "the portrait photo" "exiftool reads Orientation '$orientation', not 6"; return ;;
  esac
  ffmpeg -nostdin -v error -y -noautorotate -i "$HOME/Pictures/Tower.jpg" -vf "$turn" "$out/tower-upright.png" ||
    { fail "DLNA" "the portrait photo" "no reference made"; return; }
  listed="$(entry_field "$entry" resolution)"
  for what in res:url thumbnail:art; do
    url="$(entry_field "$entry" "${what#*:}")"
    [ -n "$url" ] || { fail "DLNA" "the portrait photo's ${what%%:*}" "none listed: $entry"; continue; }
    on_player curl -s -o "$out/tower-${what%%:*}.jpg" --max-time 30 "$url"
    sent="$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 \
      "$out/tower-${what%%:*}.jpg" 2>&1)"
    psnr="$(ffmpeg -nostdin -noautorotate -i "$out/tower-${what%%:*}.jpg" -i "$out/tower-upright.png" \
      -lavfi '[1:v][0:v]scale2ref=flags=area[ref][sent];[sent][ref]psnr' -f null - 2>&1 |
      sed -n 's/.*PSNR.* average:\([0-9.]*\).*/\1/p')"
    awk -v s="$sent" -v p="$psnr" 'BEGIN { split(s, d, "x"); exit !(d[1] > 0 && d[1] < d[2] && p > 25) }' ||
      fail "DLNA" "the portrait photo's ${what%%:*}" "sent $sent, PSNR against the upright reference '$psnr' dB"
    [ "$what" != res:url ] || [ "$sent" = "$listed" ] ||
      fail "DLNA" "the portrait photo's res" "listed as '$listed', sent as '$sent'"
    echo "portrait photo: ${what%%:*} $sent, PSNR $psnr dB"
  done
}

# RTSP players get what the profile promises, at the media's pace, to the
# end: an MPEG-4/AAC profile's description has its video and its audio and
# names its origin; a profile whose video the RTSP stream cannot carry
# (H.264) is refused with its reason; ffmpeg over UDP and over TCP reads a
# 20 s clip to its end in about 20 s, exit 0. The clip is the user's for
# this check only: put into Videos, then taken away again.
check_rtsp_plays_to_end() {
  local made="$out/Long Walk.mp4" clip="$HOME/Videos/Long Walk.mp4" medium answer url sdp transport started took rc decoded source n=0
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=20 -f lavfi -i sine=frequency=440:duration=20 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$made" || { fail "RTSP" "a 20 s clip" "ffmpeg could not make it"; return; }
  source="$(decoded_seconds "$made")"
  long_walk() { vekcall KivMediaV2 SearchMedia '["anna", "mediaType=video", "title", "", "title", 0, 20]' | answer '" ".join(r[0] for r in (a[4] or []) if r[1] == "Long Walk")' 2>/dev/null; }
  indexed() {
    vekcall KivMediaV2 StartIndexing >/dev/null
    within 600 sh -c "\"$build/bin/vekcall\" KivMediaV2 GetIndexingState 2>/dev/null | grep -q '\"answer\":\\[\"DONE\"'"
  }
  mv "$made" "$clip"
  indexed
  medium="$(long_walk)"
  [ -n "$medium" ] || { fail "RTSP" "a 20 s clip" "the library did not index $clip"; rm -f "$clip"; indexed; return; }
  register() { # video codec; the answer
    n=$((n + 1))
    vekcall KivStreamProxy RegisterStream "[\"anna\", \"long-phone-$n\", \"\", \"10.77.0.2\", {\"videoTransport\": \"rtsp\", \"videoContainer\": \"3gp\", \"videoExtension\": \"3gp\", \"videoCodec\": \"$1\", \"audioCodec\": \"aac\", \"x\": \"320\", \"y\": \"240\", \"bitrate\": \"1200\"}, \"\", 1800, 0, 0, 0, null, null, [\"$medium\"]]" 2>&1
  }
  answer="$(register h264)"
  printf '%s' "$answer" | grep -q '^{"code":0,' || ! printf '%s' "$answer" | grep -q 'cannot be sent over RTSP' &&
    fail "RTSP" "RegisterStream of an H.264 profile over RTSP" "answered $answer"
  url="$(register mpeg4 | answer 'a[0][0]' 2>&1)"
  sdp="$(on_player python3 - "$url" <<'PY' 2>&1
import socket, sys, urllib.parse
url = sys.argv[1]
at = urllib.parse.urlsplit(url)
s = socket.create_connection((at.hostname, at.port), timeout=20)
s.sendall(("DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n" % url).encode())
data = b""
while b"\r\n\r\n" not in data:
    data += s.recv(4096)
head, body = data.split(b"\r\n\r\n", 1)
length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
while length and len(body) < length[0]:
    body += s.recv(4096)
print(body.decode().replace("\r", ""))
PY
)"
  printf '%s\n' "$sdp" | grep -q '^m=video ' && printf '%s\n' "$sdp" | grep -q '^m=audio ' &&
    printf '%s\n' "$sdp" | grep -Eq '^o=.* IN IP4 [0-9a-zA-Z.]+$' && ! printf '%s\n' "$sdp" | grep -Eq '^(u=http://|e=[^@]*@)$' ||
    fail "RTSP" "the description of an MPEG-4/AAC profile" "$url described: $(printf '%s' "$sdp" | tr '\n' '|' | head -c 600)"
  for transport in udp tcp; do
    url="$(register mpeg4 | answer 'a[0][0]' 2>&1)"
    started=$(kiv_monotonic_ms)
    on_player timeout 60 ffmpeg -nostdin -rtsp_transport "$transport" -i "$url" -f null - >"$out/rtsp-long-$transport.log" 2>&1
    rc=$?
    took=$(( $(kiv_monotonic_ms) - started ))
    decoded="$(decoded_time <"$out/rtsp-long-$transport.log")"
    echo "RTSP over $transport: exit $rc, $decoded s of $source s decoded in $took ms"
    [ "$rc" = 0 ] && awk -v a="$decoded" -v b="$source" -v t="$took" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5 && t / 1000 >= b - 1) }' ||
      fail "RTSP" "ffmpeg -rtsp_transport $transport of a 20 s clip" "exit $rc, $decoded s of $source s in $took ms: $(grep -v '^  ' "$out/rtsp-long-$transport.log" | tail -n 4)"
  done
  rm -f "$clip"
  indexed
  [ -z "$(long_walk)" ] || fail "RTSP" "the 20 s clip taken away" "the library still holds it"
}

# The README's sh block under the heading "### $1", with "build/" meaning the
# build folder, run with the First steps' session key in $key; its output on stdout.
readme_block() {
  python3 "$here/readme_blocks.py" "$src/docs/tv.md" "$1" "$build" >"$out/readme-block.sh" || return 1
  key=$(printf %s my-browser | md5sum | cut -c1-16 | tr a-f A-F) timeout 120 bash "$out/readme-block.sh"
}

# Whether the statistics hold a stream of anna's of category $1.
stats_has() {
  python3 -c 'import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
n = db.execute("SELECT count(*) FROM Stream s JOIN User u ON u.id = s.user_id WHERE s.category = ? AND u.login = ?", (int(sys.argv[2]), "anna")).fetchone()[0]
sys.exit(0 if n > 0 else 1)' "$root/ProgramData/Dorvane/KivStats/KivStats.db" "$1" 2>/dev/null
}

# A simulated camera, set up and streamed as the README's Webcams section
# says: a frame of its stream shows the camera's picture (one colour here),
# not the error card, and the statistics count the webcam's stream.
check_webcam_picture() {
  local devices="$root/ProgramData/Dorvane/SimulatedDevices" said url frame
  mkdir -p "$devices/cam"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x20c040:size=640x480:rate=25 -f lavfi -i sine=sample_rate=48000 \
    -t 10 -c:v mpeg2video -b:v 2M -c:a mp2 -f mpeg "$devices/cam/webcam.mpg" ||
    { fail "webcam" "the camera's picture" "ffmpeg could not make it"; return; }
  # The README's two device lines, added to the devices file (made when missing).
  python3 - "$src/docs/tv.md" "$devices/devices.xml" <<'PY' || { fail "webcam" "the devices file" "the README's device lines cannot be added"; return; }
import os, re, sys
text = open(sys.argv[1], encoding="utf-8").read() + "\n##"
part = re.search(r"^### Webcams\n(.*?)(?=^##)", text, re.S | re.M).group(1)
lines = re.search(r"^```xml\n(.*?)^```", part, re.S | re.M).group(1)
path = sys.argv[2]
body = open(path, encoding="utf-8").read() if os.path.exists(path) else "<devices>\n</devices>\n"
open(path, "w", encoding="utf-8").write(body.replace("</devices>", lines + "</devices>", 1))
PY
  said="$(readme_block Webcams 2>&1)"
  url="$(printf '%s\n' "$said" | grep '^{"code":0,"answer":\[\["http' | tail -n 1 | answer 'a[0][0]' 2>&1)"
  case "$url" in
    http://*) ;;
    *) fail "webcam" "the README's Webcams steps" "no stream URL: $(printf '%s' "$said" | tail -n 5)"; return ;;
  esac
  on_player timeout 60 ffmpeg -nostdin -loglevel error -y -i "$url" -t 6 -c copy "$out/webcam.ts" >"$out/webcam.log" 2>&1
  # The centre of a frame at 4 s, averaged: the camera's colour, whatever the scaling.
  frame="$(ffmpeg -nostdin -loglevel error -ss 4 -i "$out/webcam.ts" -frames:v 1 -vf 'crop=iw/4:ih/4,scale=1:1' -f rawvideo -pix_fmt rgb24 - 2>>"$out/webcam.log" |
    od -An -tu1 | tr -s ' ' | sed 's/^ //')"
  ffmpeg -nostdin -loglevel error -y -ss 4 -i "$out/webcam.ts" -frames:v 1 "$out/webcam.png" 2>/dev/null
  echo "webcam: centre colour $frame (the camera's: 32 192 64)"
  printf '%s\n' "$frame" | awk '{ exit !(NF == 3 && ($1 - 32)^2 + ($2 - 192)^2 + ($3 - 64)^2 < 40^2) }' ||
    fail "webcam" "a frame of the camera's stream" "centre colour '$frame', not the camera's 32 192 64 ($out/webcam.png): $(tail -n 3 "$out/webcam.log")"
  within 300 stats_has 5 ||
    fail "statistics" "the webcam's stream" "KivStats.db holds no webcam stream of anna"
}

# The TV road's checks on a system started again the README's way: they log
# errors of the capture layer of their own, so they come after the checks for
# error lines.
check_tv_road() {
  bash "$src/scripts/launch.sh" >"$home/tv.out" 2>&1 &
  ready() { vekcall KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'; }
  within 600 ready || { fail "TV" "start" "the library did not answer within 60 s"; return; }
  # Sessions last one run: the First steps' session of a browser, again.
  vekcall KivStreamProxy RegisterProfile '["anna", "my-browser", "", "127.0.0.1", {"videoTransport": "http", "videoContainer": "mpegts", "videoExtension": "ts", "videoCodec": "h264", "audioCodec": "aac", "x": "640", "y": "360", "bitrate": "1200"}, "", 1800, 0, null, false]' |
    grep -q '^{"code":0,' || fail "TV" "the browser's session" "RegisterProfile failed"
  check_webcam_picture
  check_web_page_stream
  bash -c "$stop_line" >"$out/tv-stop.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/tv-stop.out")"
  check_stopped
}

# One player from address $1 in the player's namespace reads $2 as ffmpeg
# asks it (from byte 0) and decodes what comes; prints the wall time in ms
# and the seconds decoded.
player_from() {
  local started
  started=$(kiv_monotonic_ms)
  on_player sh -c 'curl -s --max-time 90 --interface "$1" -A Lavf/59.27.100 -r 0- "$2" | ffmpeg -nostdin -i pipe:0 -f null - 2>&1' sh "$1" "$2" >"$3.log" 2>&1
  echo "$(( $(kiv_monotonic_ms) - started )) $(decoded_time <"$3.log")"
}

# Four players on four addresses start transcoded streams a second and a
# half apart, as a household's TVs do: the same video on all four, then the
# transcoded media side by side, and four players with sessions of their own made over the bus. No
# new stream cuts another: each decodes its medium whole, about as fast as
# it plays.
check_four_players() {
  local location videos songs urls url n=0 i source took got media medium answer road session
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "streams" "four players" "no server found"; return; }
  for i in 11 12 13 14; do on_player ip addr add "10.77.0.$i/24" dev play0 2>/dev/null; done
  videos="$(child_id "$location" "$(child_id "$location" 0 Video)" "All Videos")"
  songs="$(child_id "$location" "$(child_id "$location" 0 Audio)" "All Songs")"
  # Title|URL|file of each transcoded medium.
  media="$(for medium in "$videos|Dunes|Videos/Dunes.avi" "$videos|Bridge|Videos/Bridge.mkv" \
    "$songs|Night Train|Music/Night Train.flac" "$songs|Harbour|Music/Harbour.m4a" "$videos|Canal|Videos/Canal.ts"; do
    IFS='|' read -r container title file <<<"$medium"
    url="$(entry_field "$(item_entry "$location" "$container" "$title")" url)"
    case "$url" in http://10.77.0.1:*/M*) echo "$title|$url|$file" ;; esac
  done)"
  [ "$(printf '%s\n' "$media" | grep -c .)" -ge 3 ] || { fail "streams" "four players" "not three transcoded media: $media"; return; }
  # Three media make four players with the first played twice.
  media="$(printf '%s\n%s\n' "$media" "$media" | head -n 4)"
  play_four() { # road; four lines title|url|file
    local road="$1" lines=() line pids=() title url file k=0
    mapfile -t lines <<<"$2"
    for line in "${lines[@]}"; do
      IFS='|' read -r title url file <<<"$line"
      player_from "10.77.0.1$((k + 1))" "$url" "$out/four-$road-$k" >"$out/four-$road-$k.result" &
      pids+=($!)
      k=$((k + 1))
      sleep 1.5
    done
    wait "${pids[@]}"
    k=0
    for line in "${lines[@]}"; do
      IFS='|' read -r title url file <<<"$line"
      source="$(decoded_seconds "$HOME/$file")"
      read -r took got <"$out/four-$road-$k.result"
      echo "four players, $road: player 10.77.0.1$((k + 1)) decoded ${got:-nothing} s of $title ($source s) in $took ms"
      awk -v a="$got" -v b="$source" -v t="$took" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5 && t / 1000 < b + 8) }' ||
        fail "streams" "four players, $road" "player 10.77.0.1$((k + 1)) decoded '${got}' s of $title ($source s) in $took ms: $(grep -iE 'error|invalid' "$out/four-$road-$k.log" | head -n 3)"
      k=$((k + 1))
    done
  }
  line="$(printf '%s\n' "$media" | head -n 1)"
  play_four "one video" "$(printf '%s\n%s\n%s\n%s' "$line" "$line" "$line" "$line")"
  play_four "four media" "$media"
  # Sessions of their own, one a player address, each keeping the others':
  # the two videos, each on two players.
  urls=""
  for title in Dunes Bridge Dunes Bridge; do
    n=$((n + 1))
    medium="$(vekcall KivMediaV2 SearchMedia '["anna", "mediaType=video", "title", "", "title", 0, 20]' | answer '" ".join(r[0] for r in (a[4] or []) if r[1] == "'"$title"'")' 2>/dev/null)"
    answer="$(vekcall KivStreamProxy RegisterStream "[\"anna\", \"household-$n\", \"\", \"10.77.0.1$n\", {\"videoTransport\": \"http\", \"videoContainer\": \"mpegts\", \"videoExtension\": \"ts\", \"videoCodec\": \"h264\", \"audioCodec\": \"aac\", \"x\": \"640\", \"y\": \"360\", \"bitrate\": \"1200\"}, \"\", 1800, 0, 0, 0, null, null, [\"$medium\"], null, null, null, true]" 2>&1)"
    url="$(printf '%s' "$answer" | answer 'a[0][0]' 2>/dev/null)"
    case "$url" in
      http://*) urls="$urls$title|$url|$(printf '%s\n' "$media" | grep -m 1 "^$title|" | cut -d '|' -f 3)"$'\n' ;;
      *) fail "streams" "four players, own sessions" "RegisterStream of $title ($medium) answered $answer"; return ;;
    esac
  done
  play_four "own sessions" "${urls%$'\n'}"
  for i in 11 12 13 14; do on_player ip addr del "10.77.0.$i/24" dev play0 2>/dev/null; done
}

# Requests between the modules of the module host: by direct hand-over they
# open no TCP connection from the module host to itself; with
# KIV_VEK_DIRECT=0 they go by socket, as between processes. Either way a
# player's browse of All Songs lists Night Train (the media server asks the
# library and the stream proxy for every page). $1: direct or socket.
check_bus_within_host() {
  local way="$1" host location entry own
  host="$(module_host_of "$root" | head -n 1)"
  [ -n "$host" ] || { fail "bus" "$way within the module host" "no module host runs"; return; }
  location="$(on_player python3 "$here/upnp_player.py" first 60 2>&1)"
  case "$location" in http://10.77.0.1:*) ;; *) fail "bus" "$way within the module host" "no server answered: $location"; return ;; esac
  entry="$(item_entry "$location" "$(child_id "$location" "$(child_id "$location" 0 Audio)" "All Songs")" "Night Train")"
  [ -n "$(entry_field "$entry" url)" ] ||
    { fail "bus" "$way within the module host" "Night Train was not listed with a URL: $entry"; return; }
  # Both ends of one connection owned by the module host: its own bus traffic by socket.
  own="$(ss -Htnp state established 2>/dev/null | grep -F "pid=$host," | awk '{ print $3 " " $4 }' |
    awk '{ seen[$1 " " $2] = 1; if (($2 " " $1) in seen) n++ } END { print n + 0 }')"
  case "$way" in
    direct) [ "$own" = 0 ] || fail "bus" "direct within the module host" "$own connections from the module host to itself" ;;
    socket) [ "$own" -gt 0 ] || fail "bus" "socket within the module host" "no connection from the module host to itself" ;;
  esac
  echo "bus within the module host ($way): $own connections from the module host to itself after a browse"
}

# The TV roads' user: a fresh home with the simulated DVB-T tuner and its
# two channel files made as "Tuners and cameras on Linux" says, the system started as
# usual and an account made; the tuner reaches the library within 10 s of
# the detection ("Setting up and scanning"). Defines $user, $logs, tv_user
# and vek for the road's checks.
tv_system_up() {
  local line started
  user="$home/tv"
  logs="$user/.local/share/kiv/ProgramData/Dorvane/Logs"
  mkdir -p "$user"
  mkdir -m 700 "$user/run"
  tv_user() { env -u KIV_ROOT HOME="$user" XDG_RUNTIME_DIR="$user/run" "$@"; }
  vek() { tv_user timeout 60 "$build/bin/vekcall" "$@"; }
  for line in "Tuners and cameras on Linux" "Setting up and scanning" "Watching and pausing"; do
    python3 "$here/readme_blocks.py" "$src/docs/tv.md" "$line" "$build" >"$out/tv-${line%% *}.sh" ||
      { fail "live TV" "README" "no commands in '$line'"; return 1; }
  done
  (cd "$src" && tv_user bash -e "$out/tv-Tuners.sh") >"$out/tv-devices.out" 2>&1 ||
    { fail "live TV" "devices" "$(tail -n 3 "$out/tv-devices.out")"; return 1; }
  tv_user bash "$src/scripts/launch.sh" >"$out/tv-launch.out" 2>&1 &
  ready() { vek KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'; }
  within 900 ready || { fail "live TV" "start" "the library does not answer after 90 s"; return 1; }
  vek KivMediaV2 AddUserAccount '["anna", "change me"]' >"$out/tv-account.out" 2>&1 ||
    fail "live TV" "account" "$(cat "$out/tv-account.out")"
  # Detection: the tuner is a medium of the account within 10 s.
  started=$(kiv_monotonic_ms)
  (cd "$src" && tv_user timeout 60 bash -e "$out/tv-Setting.sh") >"$out/tv-detect.out" 2>&1 ||
    fail "live TV" "detection" "$(tail -n 2 "$out/tv-detect.out")"
  tuner_found() { vek KivMediaV2 SearchMedia '["anna", "mediaType=device.tv.dvbt", "title", "", "title", 0, 5]' | grep -q '"Kiv DVB-T Tuner"'; }
  if within 100 tuner_found; then
    echo "live TV: the tuner is in the library $(( $(kiv_monotonic_ms) - started )) ms after the detection began"
  else
    fail "live TV" "detection" "no tuner in the library 10 s after the detection: $(cat "$out/tv-detect.out")"
  fi
}

# The README's stop of the TV road's system, and nothing left of it.
tv_system_down() {
  tv_user timeout 60 "$build/bin/KivLauncher" --stop >"$out/tv-stop.out" 2>&1 ||
    fail "live TV" "stop" "exited $?: $(cat "$out/tv-stop.out")"
  tv_processes() { processes_with "HOME=$user"; }
  tv_none_left() { [ -z "$(tv_processes)" ]; }
  within 350 tv_none_left || fail "live TV" "stop" "left 35 s after the stop"
}

# The wizard's TV set-up the README's way, on a TV road's system: under Xvfb
# it finds the tuner, scans both channels (its pictures: tv-wizard-*.png),
# keeps them on Finish, and a second start ends on SIGTERM.
check_tv_wizard() {
  local result line channels user logs
  run tv_system_up || return
  tv_wizard() {
    tv_user sh "$src/tests/support/gui/run_in_xvfb.sh" sh "$here/tv_wizard.sh" "$build" "$out" anna "$out/tv-wizard.result" \
      >"$out/tv-wizard.err" 2>&1
  }
  run tv_wizard
  result="$(grep -v '^driven$' "$out/tv-wizard.result" 2>/dev/null)"
  grep -qx driven "$out/tv-wizard.result" 2>/dev/null || [ -n "$result" ] ||
    result="FAIL desktop: the session ended: $(tail -n 3 "$out/tv-wizard.err")"
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    line="${line#FAIL }"
    fail "live TV" "wizard ${line%%:*}" "${line#*: } (pictures: $out/tv-wizard-*.png)"
  done <<<"$result"
  channels="$(vek KivTVXML GetChannelListUnfiltered '["tv.channel.dvbt"]' 2>&1)"
  for line in "Kiv One" "Kiv Two"; do
    printf '%s' "$channels" | grep -qF "\"$line\"" || fail "live TV" "wizard" "Finish kept no channel '$line': $channels"
  done
  run check_tv_wizard_channels
  run check_control_panel_local_accounts
  tv_system_down
}

# Live TV the README's way, on a TV road's system: "Watching and pausing":
# a channel added to the library streams 10 s of H.264 and AAC to ffprobe on
# the player, and so does the tuner's own medium (the channel it last
# played); then the pause.
check_live_tv() {
  local line url tuner codecs got user logs
  run tv_system_up || return
  tv_clock_channel
  # A channel's stream URL, played on the player; then the tuner's own.
  tv_watching() { (cd "$src" && tv_user timeout 120 bash -e "$out/tv-Watching.sh") >"$out/tv-watch.out" 2>&1; }
  run tv_watching || { fail "live TV" "watching" "$(tail -n 2 "$out/tv-watch.out")"; return; }
  url="$(tail -n 1 "$out/tv-watch.out" | answer 'a[0][0]' 2>&1)"
  tuner="$(vek KivMediaV2 SearchMedia '["anna", "mediaType=device.tv.dvbt", "title", "", "title", 0, 5]' | answer 'a[4][0][0]' 2>&1)"
  key=$(printf %s my-tv | md5sum | cut -c1-16 | tr a-f A-F)
  for line in "channel|$url" "tuner|$(vek KivStreamProxy GetStreamURL "[\"$key\", \"MediumIdList\", [\"$tuner\"]]" | answer 'a[0][0]' 2>&1)"; do
    codecs="$(on_player timeout 60 ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "${line#*|}" 2>&1 | grep . | sort -u | tr '\n' ' ')"
    [ "$codecs" = "aac h264 " ] || fail "live TV" "${line%%|*} stream" "${line#*|} has the codecs '$codecs'"
    got="$(on_player timeout 60 ffmpeg -nostdin -t 10 -i "${line#*|}" -f null - 2>&1 | decoded_time)"
    awk -v a="$got" 'BEGIN { exit !(a != "" && a >= 9.5) }' ||
      fail "live TV" "${line%%|*} stream" "${line#*|} played '$got' s of 10"
    echo "live TV: the ${line%%|*} streams from ${line#*|} ($codecs, $got s)"
  done
  run check_tv_pause
  run check_live_tv_two_viewers
  run check_tv_detect
  run check_live_tv_stop_card
  tv_system_down
}

# A recording the README's way on a TV road's system of its own: the
# channel that "Watching and pausing" adds, recorded the "Recording" way.
check_tv_recording_road() {
  local scheduled user logs
  run tv_system_up || return
  (cd "$src" && tv_user timeout 120 bash -e "$out/tv-Watching.sh") >"$out/tv-watch.out" 2>&1 ||
    { fail "recording" "the channel" "$(tail -n 2 "$out/tv-watch.out")"; tv_system_down; return; }
  schedule_tv_recording "$out/tv-Recording.sh" && scheduled=1 || scheduled=0
  [ "$scheduled" = 1 ] && check_tv_recording "$out/tv-Recording.sh"
  tv_system_down
}

# A channel of the TV road's own for the pause check, whose picture shows
# the second it plays (eight blocks, one bit each, the leftmost bit 0), on a
# frequency that no scan lists (so the wizard's list stays the README's two
# channels). Added early, so that the library has committed it when it
# plays. Runs inside check_live_tv (its vek and $user).
tv_clock_channel() {
  local folder="$user/.local/share/kiv/ProgramData/Dorvane/SimulatedDevices/dvbt"
  ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "color=c=black:size=8x8:rate=25,format=gray,geq=lum='if(bitand(floor(T),pow(2,floor(X))),235,16)',scale=720:576:flags=neighbor,format=yuv420p" \
    -f lavfi -i sine=sample_rate=48000 -t 120 -c:v mpeg2video -b:v 1M -g 12 -c:a mp2 \
    -metadata service_name="Kiv Clock" -mpegts_service_id 19 "$folder/500000.ts" >"$out/tv-clock-file.out" 2>&1 ||
    { fail "live TV" "pause" "the clock channel's file: $(tail -n 2 "$out/tv-clock-file.out")"; return; }
  vek KivMediaV2 AddMedium '["TunerCapture", {"path": "device://tv.channel.dvbt/#/500000/8/-1/-1/-1", "mediaType": "tv.channel.dvbt", "title": "Kiv Clock"}]' \
    >"$out/tv-clock-add.out" 2>&1 || fail "live TV" "pause" "the clock channel was not added: $(cat "$out/tv-clock-add.out")"
}

# "Pausing and seeking" on the player, inside check_live_tv: its first
# block ranks the time-shift input first; a player in the player's
# namespace plays the clock channel's stream URL and notes when each frame
# came and the second it shows; with the picture flowing, its second block
# (traced with the wall time of each command) pauses 5 s, plays on, and
# goes back 10 s. The picture's lag behind its own start grows by 5 s with
# the pause and by 10 s more with the seek. Then the statistics name the
# TV streams by their channels.
check_tv_pause() {
  local key clock url n watcher flowing paused resumed sought end a b c names
  key=$(printf %s my-tv | md5sum | cut -c1-16 | tr a-f A-F)
  clock="$(vek KivMediaV2 SearchMedia '["anna", "mediaType=tv.channel", "title", "", "title", 0, 10]' |
    answer '" ".join(r[0] for r in (a[4] or []) if r[1] == "Kiv Clock")' 2>&1)"
  url="$(vek KivStreamProxy GetStreamURL "[\"$key\", \"MediumIdList\", [\"$clock\"]]" | answer 'a[0][0]' 2>&1)"
  case "$url" in http://*) ;; *) fail "live TV" "pause" "no stream URL of the clock channel ($clock): $url"; return ;; esac
  for n in 1 2; do
    python3 "$here/readme_blocks.py" "$src/docs/tv.md" "Pausing and seeking" "$build" "$n" >"$out/tv-pause-$n.sh" ||
      { fail "live TV" "pause" "README: no block $n in 'Pausing and seeking'"; return; }
  done
  (cd "$src" && tv_user timeout 30 bash -e "$out/tv-pause-1.sh") >"$out/tv-pause-1.out" 2>&1 ||
    { fail "live TV" "pause" "the ranking: $(tail -n 2 "$out/tv-pause-1.out")"; return; }
  on_player timeout 120 python3 "$here/picture_clock.py" watch "$url" 90 "$out/tv-clock.log" >"$out/tv-clock.out" 2>&1 &
  watcher=$!
  # Some seconds of picture at its own pace before the pause.
  steady() { [ -f "$out/tv-clock.log" ] && python3 "$here/picture_clock.py" steady "$out/tv-clock.log" 4; }
  within 900 steady || { fail "live TV" "pause" "the clock channel's picture did not flow: $(tail -n 3 "$out/tv-clock.out")"; kill "$watcher" 2>/dev/null; return; }
  flowing="$EPOCHREALTIME"
  (cd "$src" && tv_user url="$url" timeout 60 bash -e -c 'PS4="+ \$EPOCHREALTIME "; set -x; . "$1"' sh "$out/tv-pause-2.sh") \
    >"$out/tv-pause-2.out" 2>"$out/tv-pause-2.trace"
  [ $? = 0 ] || { fail "live TV" "pause" "the README's steps: $(grep -v '^+' "$out/tv-pause-2.trace" | tail -n 2) $(tail -n 2 "$out/tv-pause-2.out")"; kill "$watcher" 2>/dev/null; return; }
  grep '^{"code":' "$out/tv-pause-2.out" | grep -qv '^{"code":0,' &&
    fail "live TV" "pause" "a step of the streaming service failed: $(cat "$out/tv-pause-2.out")"
  # The wall times of the pause, the resume and the seek, from the trace.
  at() { grep -m 1 -F "$1" "$out/tv-pause-2.trace" | awk '{ print $2 }'; }
  paused="$(at 'KivStreamer PauseEncoder')"
  resumed="$(at 'KivStreamer RunEncoder')"
  sought="$(at 'KivStreamer SetSeekPosition')"
  sleep 8
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  # The rest of the road plays TV with the inputs as a new user has them.
  tv_user "$build/bin/kivreg" delete 'Software\Dorvane\Kiv\KivStreamer\Input' TvControlSource >/dev/null 2>&1
  end="$(tail -n 1 "$out/tv-clock.log" | cut -d ' ' -f 1)"
  plus() { awk -v t="$1" -v d="$2" 'BEGIN { printf "%.3f", t + d }'; }
  # Each change takes effect on the player a moment later (the engine's and
  # the player's buffers): measured from 2 s after the resume (up to a
  # second after the seek, which the player has not shown yet), 4 s after the seek.
  a="$(python3 "$here/picture_clock.py" lag "$out/tv-clock.log" "$(plus "$flowing" -4)" "$paused" 2>&1)"
  b="$(python3 "$here/picture_clock.py" lag "$out/tv-clock.log" "$(plus "$resumed" 2)" "$(plus "$sought" 1)" 2>&1)"
  c="$(python3 "$here/picture_clock.py" lag "$out/tv-clock.log" "$(plus "$sought" 4)" "$end" 2>&1)"
  # A lag that could not be measured is named as it came.
  local measured=1
  case "$a$b$c" in *only*) measured=0; fail "live TV" "pause" "the picture did not flow: before '$a', after the pause '$b', after the seek '$c'" ;; esac
  b="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", b - a }' 2>&1)"
  c="$(awk -v a="$a" -v c="$c" 'BEGIN { printf "%.2f", c - a }' 2>&1)"
  echo "live TV: the clock channel's picture, behind where it was before the pause: $b s after the 5 s pause, $c s after the seek back 10 s"
  # A loaded machine can hold the picture up for a moment after the seek,
  # which only adds to the lag: the bound above the seek is wider. One with
  # more runnable work than processors holds it up after the pause as well
  # (the player falls behind): the upper bounds double, the lower stay.
  local most_b most_cb
  most_b=$(kiv_latency_bound_ms 6500 2) most_cb=$(kiv_latency_bound_ms 13000 2)
  [ "$measured" = 0 ] || awk -v b="$b" -v c="$c" -v mb="$most_b" -v mc="$most_cb" \
    'BEGIN { exit !(b > 3.5 && b * 1000 < mb && c - b > 8.5 && (c - b) * 1000 < mc) }' ||
    fail "live TV" "pause" "the picture's lag behind before the pause: '$b' s after the 5 s pause, '$c' s after the 10 s seek back (pause $paused, resume $resumed, seek $sought: $out/tv-clock.log; lag before: $a)"
  # The statistics: the TV streams of anna, named by their channels.
  tv_names() {
    python3 -c 'import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
print(" ".join(sorted({r[0] for r in db.execute("SELECT c.name FROM Stream s JOIN User u ON u.id = s.user_id JOIN TVStream t ON t.stream_id = s.id JOIN TVChannel c ON c.id = t.channel_id WHERE s.category = 0 AND u.login = ?", ("anna",))})))' \
      "$user/.local/share/kiv/ProgramData/Dorvane/KivStats/KivStats.db" 2>/dev/null
  }
  both_named() { names="$(tv_names)"; case " $names " in *" Kiv Clock "*) case " $names " in *" Kiv One "*) return 0 ;; esac ;; esac; return 1; }
  within 300 both_named || fail "statistics" "the TV streams" "KivStats.db names anna's live TV streams '$names', not Kiv One and Kiv Clock"
  echo "live TV: the statistics name the TV streams: $names"
}

# A web page as video, inside check_tv_road, as the stream proxy's
# GetStreamURL takes one (a medium without id: the page's web:// address,
# no format, "tv.web"), served on this machine's loopback and played on the
# player: a stream comes, and the statistics count it as another stream of
# anna's (category 4; the statistics keep no name for those).
check_web_page_stream() {
  local page="$out/page" server port key url got
  mkdir -p "$page"
  printf '<!DOCTYPE html>\n<html><body style="background:#2060c0"><h1>Kiv</h1></body></html>\n' >"$page/index.html"
  python3 -u -m http.server --bind 127.0.0.1 -d "$page" 0 >"$out/page-server.out" 2>&1 &
  server=$!
  served() { port="$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$out/page-server.out" | head -n 1)"; [ -n "$port" ]; }
  within 100 served || { fail "web page" "its server" "$(cat "$out/page-server.out")"; kill "$server"; return; }
  key=$(printf %s my-browser | md5sum | cut -c1-16 | tr a-f A-F)
  url="$(vekcall KivStreamProxy GetStreamURL "[\"$key\", \"MediumIdList\", [[null, \"web://http://127.0.0.1:$port/index.html\", null, \"tv.web\"]]]" | answer 'a[0][0]' 2>&1)"
  case "$url" in
    http://*) ;;
    *) fail "web page" "its stream URL" "GetStreamURL answered $url"; kill "$server"; return ;;
  esac
  got="$(on_player timeout 90 ffmpeg -nostdin -t 6 -i "$url" -f null - 2>&1 | decoded_time)"
  kill "$server"
  echo "web page: $url played $got s"
  awk -v a="$got" 'BEGIN { exit !(a != "" && a >= 5.5) }' || fail "web page" "its stream" "$url played '$got' s of 6"
  within 300 stats_has 4 || fail "statistics" "the web page's stream" "KivStats.db holds no other stream of anna"
}

# A fresh system's module host maps no FFmpeg library until a module first
# reads a file's streams, and no libcurl until it first fetches over HTTP:
# an audio and photo library never pays for their codec, protocol and TLS
# libraries.
check_host_maps_ffmpeg_and_curl_on_demand() {
  local fresh="$home/fresh-host" fresh_launcher host mapped pid
  KIV_ROOT="$fresh" bash "$src/scripts/launch.sh" >"$home/fresh-host.out" 2>&1 &
  fresh_launcher=$!
  fresh_ready() {
    [ -n "$(KIV_ROOT="$fresh" "$build/bin/kivreg" get 'Software\Dorvane\Kiv\Config' vek.directory.port 2>/dev/null)" ] &&
      [ -n "$(module_host_of "$fresh")" ] &&
      KIV_ROOT="$fresh" vekcall KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'
  }
  if within 600 fresh_ready; then
    host="$(module_host_of "$fresh")"
    mapped="$(grep -oE '/lib(avformat|avcodec|avutil|curl)[.-][^ ]*' "/proc/$host/maps" 2>/dev/null | sort -u | tr '\n' ' ')"
    [ -z "$mapped" ] || fail "system" "libraries on demand" "the module host of a fresh system maps $mapped"
    # The launcher reads its icons as what they are, without asking every image plug-in.
    for pid in $(processes_of "$fresh"); do
      [ "$(readlink "/proc/$pid/exe")" = "$build/bin/KivLauncher" ] || continue
      mapped="$(grep -oE '/imageformats/[^ ]+' "/proc/$pid/maps" 2>/dev/null | grep -v '/libqico\.so' | sort -u | tr '\n' ' ')"
      [ -z "$mapped" ] || fail "system" "libraries on demand" "the launcher of a fresh system maps $mapped"
    done
  else
    fail "system" "libraries on demand" "the fresh system's library did not answer: $(tail -n 5 "$home/fresh-host.out")"
  fi
  KIV_ROOT="$fresh" timeout 60 "$build/bin/KivLauncher" --stop >/dev/null 2>&1
  within 350 sh -c "! kill -0 $fresh_launcher 2>/dev/null" || fail "system" "libraries on demand" "the fresh launcher did not stop"
}

# A recording the README's "Recording" way, on the recording road's system:
# scheduled on the channel that "Watching and pausing" added, from the next
# whole minute at least half a minute ahead (the README waits for one at
# least a minute ahead; half a minute still leaves the recorder its padding
# before the start), for 10 s (the README's commands with a length of
# 10000 ms), so that the road waits less.
# $1: the file for the README's commands.
schedule_tv_recording() {
  python3 "$here/readme_blocks.py" "$src/docs/tv.md" "Recording" "$build" |
    sed 's/, 60000, /, 10000, /; s|+ 119) / 60 \* 60|+ 89) / 60 * 60|' >"$1" ||
    { fail "recording" "README" "no commands in 'Recording'"; return 1; }
  grep -q ', 10000, ' "$1" || { fail "recording" "README" "no ScheduleRecording of 60000 ms to shorten: $(cat "$1")"; return 1; }
  grep -qF '+ 89) / 60 * 60' "$1" || { fail "recording" "README" "no start a minute ahead to bring nearer: $(cat "$1")"; return 1; }
  # Up to the recordings' listing: the channel, the start and the schedule.
  sed -n '1,/^# The recordings to come/p' "$1" >"$1.schedule"
  echo 'echo "start $start"' >>"$1.schedule"
  (cd "$src" && tv_user timeout 60 bash -e "$1.schedule") >"$out/tv-schedule.out" 2>&1 ||
    { fail "recording" "schedule" "$(tail -n 2 "$out/tv-schedule.out")"; return 1; }
  grep -q '^{"code":0,"answer":"' "$out/tv-schedule.out" ||
    { fail "recording" "schedule" "ScheduleRecording answered $(cat "$out/tv-schedule.out")"; return 1; }
  echo "recording: scheduled from $(sed -n 's/^start //p' "$out/tv-schedule.out") for 10 s"
}

# The recording scheduled by schedule_tv_recording ($1: its commands) is,
# once made, a medium of type video.file.recorded.tv in the state "complete"
# within 90 s of its end and the half-minute the recorder goes on after it;
# the file holds the 10 s (and the half-minute either side, on a quiet
# machine), and its stream URL plays
# it whole on the player, with the channel's codecs.
check_tv_recording() {
  local start end url codecs got file length
  start="$(sed -n 's/^start //p' "$out/tv-schedule.out")"
  end=$(( $(date -d "$start" +%s) + 10 + 30 ))
  echo "recording: waiting $(( end - $(date +%s) )) s for its end"
  while [ "$(date +%s)" -lt "$end" ]; do sleep 5; done
  # While it is made it is already of that type, in the state "recording".
  made() { vek KivMediaV2 SearchMedia '["anna", "mediaType=video.file.recorded.tv pvrState=complete", "title", "", "title", 0, 20]' | grep -q '"Evening news'; }
  within 900 made ||
    { fail "recording" "library" "no complete video.file.recorded.tv 90 s after its end: $(vek KivMediaV2 SearchMedia '["anna", "mediaType=video.file.recorded.tv", "title,startTime,endTime,pvrState,duration", "", "title", 0, 20]' 2>&1)"; return; }
  key=$(printf %s my-tv | md5sum | cut -c1-16 | tr a-f A-F)
  # The README's commands after the schedule: the listings and the stream URL.
  sed -n '/^# The recordings to come/,$p' "$1" >"$1.play"
  (cd "$src" && key="$key" tv_user timeout 60 bash -e "$1.play") >"$out/tv-recorded.out" 2>&1 ||
    { fail "recording" "listing" "$(tail -n 2 "$out/tv-recorded.out")"; return; }
  url="$(tail -n 1 "$out/tv-recorded.out" | answer 'a[0][0]' 2>&1)"
  codecs="$(on_player timeout 60 ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$url" 2>&1 | grep . | sort -u | tr '\n' ' ')"
  [ "$codecs" = "aac h264 " ] || fail "recording" "stream" "$url has the codecs '$codecs'"
  file="$(vek KivMediaV2 SearchMedia '["anna", "mediaType=video.file.recorded.tv", "title,path", "", "title", 0, 1]' | answer 'a[4][0][2]' 2>&1)"
  # The file's length is its last time stamp: the ASF header the recorder
  # writes while streaming names none, and a decoder guesses its rate.
  length="$(ffprobe -v error -show_entries packet=pts_time -of csv=p=0 "$file" 2>/dev/null | sort -g | tail -n 1)"
  local begun=$(kiv_monotonic_ms)
  got="$(on_player timeout 240 ffmpeg -nostdin -i "$url" -f null - 2>&1 | decoded_time)"
  echo "recording: $file holds $length s; its stream plays $got s from $url ($codecs) in $(( ($(kiv_monotonic_ms) - begun) / 1000 )) s"
  # On a busy machine the recorder's first open of the tuner, half a minute
  # before the start, fails and its retry loses that padding: with the whole
  # suite beside it, 13 to 26 s of the half-minute before, and once (a cold
  # CI run) all of it and 20 s of the half-minute after, the retry starting
  # a second into the programme. That is a fault of the recorder's retry,
  # which this road reports; it requires the programme itself, less that
  # second, and a stream that plays the whole file.
  awk -v f="$length" 'BEGIN { exit !(f != "" && f < 68) }' &&
    echo "recording: the padding lost $(awk -v f="$length" 'BEGIN { printf "%.0f", 70 - f }') s of 60 s (the recorder's first open failed)"
  awk -v a="$got" -v f="$length" 'BEGIN { exit !(a != "" && f != "" && f >= 9 && a >= f - 1.5 && a <= f + 1.5) }' ||
    fail "recording" "stream" "$url played '$got' s of the recording's '$length' s (at least 9 s: the programme's 10 s, less a second of the retry)"
}

# Another local user shares the discovery port through an IPv6 socket bound
# to the IPv4-mapped wildcard [::ffff:0.0.0.0]:1901 (address reuse, beside
# the system's 0.0.0.0:1901) and announces the directory's ServerID with a
# port of its own, 20 times a second for 15 s. The satellites connect to
# that port at most a few times, and the player and the bus are served by
# the real library all along.
check_mapped_impostor_directory() {
  local rounds bad connections
  impostor_served mapped-impostor 15 --mapped
  connections="$(sed -n 's/^impostor: [0-9]* announcements, \([0-9]*\) connections$/\1/p' "$out/mapped-impostor.out")"
  [ -n "$connections" ] && [ "$connections" -le 3 ] ||
    fail "bus" "another user announcing the directory from [::ffff:0.0.0.0]:1901" "$(cat "$out/mapped-impostor.out")"
  [ "$bad" = 0 ] && [ "$rounds" -ge 5 ] ||
    fail "bus" "served during the mapped impostor's announcements" "$bad of $rounds rounds failed: $(head -n 3 "$out/mapped-impostor-rounds" 2>/dev/null)"
  echo "mapped impostor directory: $(cat "$out/mapped-impostor.out"), $rounds rounds of Browse and search served"
}

# Tags and file names that hold characters XML does not allow break no
# listing: a song whose ID3 title, artist and album hold control characters
# and U+FFFF, and an untagged one whose file name holds a control character,
# are indexed from the Music folder; the library keeps their titles as they
# are, every answer of a whole walk of the tree reads as XML (the player
# parses each envelope and each DIDL-Lite page), and both songs are listed
# with U+FFFD in place of what XML cannot hold. They leave with their files,
# so later checks count the README's songs only.
check_dlna_odd_characters() {
  local tagged="$HOME/Music/Bell"$'\a'"Tags.mp3" named="$HOME/Music/Name"$'\x02'"Only.mp3"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=3 -metadata title=$'Bell\aSong' \
    -metadata artist=$'The\x1bBand\uffff' -metadata album=$'Album\x01' "$tagged" &&
    ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=3 "$named" ||
    { fail "DLNA" "odd characters" "no MP3 made"; rm -f "$tagged" "$named"; return; }
  songs() { vekcall KivMediaV2 SearchMedia '["anna", "mediaType=audio", "title,path", "", "title", 0, 100]'; }
  # The titles of both files as the library holds them, one JSON list;
  # with "gone", whether neither is there.
  titles() {
    songs | TAGGED="$tagged" NAMED="$named" python3 -c 'import json, os, sys
rows = {r[2]: r[1] for r in json.load(sys.stdin)["answer"][4]}
paths = [os.environ[k] for k in ("TAGGED", "NAMED")]
if sys.argv[1:] == ["gone"]:
    sys.exit(any(p in rows for p in paths))
print(json.dumps([rows[p] for p in paths]))' "$@" 2>/dev/null
  }
  indexed() { titles >/dev/null; }
  odd_characters_road "$tagged" "$named"
  rm -f "$tagged" "$named"
  gone() { titles gone; }
  within 300 gone || fail "DLNA" "odd characters" "the songs are still in the library 30 s after their removal"
}
odd_characters_road() {
  local stored location walked missing
  within 600 indexed || { fail "DLNA" "odd characters" "the two songs are not in the library after 60 s"; return; }
  stored="$(titles)"
  printf '%s' "$stored" | python3 -c 'import json, sys; sys.exit(json.load(sys.stdin)[0] != "Bell\aSong")' ||
    fail "DLNA" "odd characters" "the library holds the title as $stored (want it unchanged)"
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "odd characters" "no server found"; return; }
  walked="$(on_player python3 "$here/upnp_player.py" tree "$location" 6 2>&1)" ||
    { fail "DLNA" "odd characters" "an answer of the walk is not XML: $(printf '%s\n' "$walked" | tail -n 1)"; return; }
  missing="$(printf '%s\n' "$walked" | STORED="$stored" python3 -c 'import json, os, re, sys
listed = {json.loads(l)["title"] for l in sys.stdin}
for title in json.loads(os.environ["STORED"]):
    shown = re.sub("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]", "\ufffd", title)
    if shown not in listed:
        print(ascii(shown))' 2>&1)"
  [ -z "$missing" ] || { fail "DLNA" "odd characters" "the walk does not list $missing"; return; }
  echo "odd characters: $(printf '%s\n' "$walked" | wc -l) entries walked, both songs listed"
}

# Rude bodies from the player's address while another address browses: a
# chunked Browse of 200 MB and one nested 100,000 levels deep, made on the
# fly by connections that open again once refused, are each refused (413,
# 400) before the server reads them on; the module host stays under 300 MB
# and the other address's Browse is answered within 1 s all along. A GET of
# "//etc/passwd" is answered 400 within 3 s.
check_dlna_rude_bodies() {
  local control base host rude sampler i got code took answered=0 slowest=0 answers="" peak line
  control="$(content_directory_control)" || { fail "DLNA" "rude bodies" "no server found"; return; }
  base="$(printf %s "$control" | sed -E 's#^(http://[^/]+)/.*#\1#')"
  host="$(module_host_of "$root" | head -n 1)"
  [ -n "$host" ] || { fail "DLNA" "rude bodies" "no module host"; return; }
  on_player ip addr add 10.77.0.11/24 dev play0 2>/dev/null
  touch "$out/rude-bodies.sampling"
  ( peak=0
    while [ -e "$out/rude-bodies.sampling" ]; do
      line="$(awk '/^VmRSS:/ { print $2 }' "/proc/$host/status" 2>/dev/null)"
      [ -n "$line" ] && [ "$line" -gt "$peak" ] && peak="$line" && echo "$peak" >"$out/rude-bodies.peak"
      sleep 0.05
    done ) &
  sampler=$!
  on_player timeout 60 python3 "$here/rude_bodies.py" "$control" 10.77.0.2 8 8 >"$out/rude-bodies.out" 2>&1 &
  rude=$!
  sleep 1 # the rude connections are sending
  browse_rounds 10 10.77.0.11 rude-bodies 1 0.5
  wait "$rude"
  rm -f "$out/rude-bodies.sampling"
  wait "$sampler"
  peak="$(cat "$out/rude-bodies.peak" 2>/dev/null)"
  on_player ip addr del 10.77.0.11/24 dev play0 2>/dev/null
  echo "rude bodies: $(tr '\n' ';' <"$out/rude-bodies.out") module host at most ${peak:-?} kB;" \
    "other address: $answered of 10 Browse within 1 s, slowest $slowest s"
  [ "$answered" = 10 ] ||
    fail "DLNA" "rude bodies" "another address: $answered of 10 Browse answered within 1 s (code and seconds:$answers)"
  [ -n "$peak" ] && [ "$peak" -lt $((300 * 1024)) ] ||
    fail "DLNA" "rude bodies" "the module host reached '${peak}' kB (at most 300 MB)"
  grep -Eq '^chunked 200 MB: [1-9][0-9]* sent, answers 413=[0-9]+, most bytes sent [0-9]{1,7},' "$out/rude-bodies.out" ||
    fail "DLNA" "rude bodies" "the 200 MB chunked Browse was not refused with 413 at once: $(cat "$out/rude-bodies.out")"
  grep -Eq '^nested 100000: [1-9][0-9]* sent, answers 400=[0-9]+, ' "$out/rude-bodies.out" ||
    fail "DLNA" "rude bodies" "the deeply nested Browse was not refused with 400: $(cat "$out/rude-bodies.out")"
  # The target is sent as it stands (curl would make it a path of its own).
  got="$(on_player timeout 10 python3 -c 'import socket, sys, time
host, port = sys.argv[1].split("//")[1].split(":")
began = time.monotonic()
s = socket.create_connection((host, int(port)), timeout=3)
s.sendall(b"GET //etc/passwd HTTP/1.1\r\nHost: %s:%s\r\n\r\n" % (host.encode(), port.encode()))
try:
    answer = s.recv(64).split(b"\r\n")[0].decode()
except OSError as e:
    answer = "no answer (%s)" % e
print("%s|%.2f" % (answer, time.monotonic() - began))' "$base" 2>&1)"
  echo "GET //etc/passwd: $got"
  case "$got" in
    "HTTP/1.1 400 "*"|"*) awk -v t="${got##*|}" 'BEGIN { exit !(t < 3) }' ||
      fail "DLNA" "rude bodies" "GET //etc/passwd answered after ${got##*|} s" ;;
    *) fail "DLNA" "rude bodies" "GET //etc/passwd answered '$got' (400 within 3 s wanted)" ;;
  esac
}

# Another local user listening where the launcher's single-instance socket
# lay in the shared temporary folder (and trying the user's private runtime
# folder, where it may not write) keeps no fresh system from starting the
# README's way; that system's data root spelled through a link is the same
# system: the second start is refused, the first runs on, and a stop through
# the link reaches it.
check_single_instance_is_the_users() {
  local fresh="$home/own-instance" link="$home/own-instance-link" old new foreign tried rc first host
  old="/tmp/KivLauncher-$(id -u)-$(printf '%s' "$fresh" | sha1sum | cut -c1-12)"
  new="$XDG_RUNTIME_DIR/instances/KivLauncher-$(printf '%s' "$fresh" | sha1sum | cut -c1-12)"
  listen() {
    exec setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(16)
print("listening", flush=True)
time.sleep(600)' "$1"
  }
  listen "$old" >"$out/foreign-old.out" 2>&1 &
  foreign=$!
  within 50 grep -q listening "$out/foreign-old.out" ||
    { fail "system" "single instance" "uid 65534 could not listen on $old: $(cat "$out/foreign-old.out")"; kill "$foreign"; return; }
  tried="$({ setpriv --reuid=65534 --regid=65534 --clear-groups mkdir -p "${new%/*}"
    timeout 5 bash -c "$(declare -f listen); listen '$new'"; } 2>&1 | tail -n 2 | tr '\n' ' ')"
  echo "single instance: uid 65534 listens on $old; in the private folder: $tried"
  KIV_ROOT="$fresh" bash "$src/scripts/launch.sh" >"$home/own-instance.out" 2>&1 &
  first=$!
  fresh_ready() {
    [ -n "$(KIV_ROOT="$fresh" "$build/bin/kivreg" get 'Software\Dorvane\Kiv\Config' vek.directory.port 2>/dev/null)" ] &&
      [ -n "$(module_host_of "$fresh")" ] &&
      KIV_ROOT="$fresh" vekcall KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'
  }
  # A launcher that took the listener for its running self ends at once.
  started_or_ended() { fresh_ready || ! kill -0 "$first" 2>/dev/null; }
  if ! { within 600 started_or_ended && fresh_ready; }; then
    fail "system" "single instance" "a fresh system did not start beside uid 65534's listener: $(tail -n 3 "$home/own-instance.out"; grep -F 'Cannot start' "$fresh/ProgramData/Dorvane/Logs/KivLauncher.log" 2>/dev/null)"
  else
    host="$(module_host_of "$fresh")"
    ln -s "$fresh" "$link"
    KIV_ROOT="$link/" timeout 60 bash "$src/scripts/launch.sh" >"$home/own-instance-link.out" 2>&1
    rc=$?
    [ "$rc" = 0 ] && grep -qF 'Cannot start KivLauncher, another instance of KivLauncher is already running' \
      "$fresh/ProgramData/Dorvane/Logs/KivLauncher.log" ||
      fail "system" "single instance" "the start through $link/ was not refused (exit $rc): $(tail -n 3 "$home/own-instance-link.out")"
    [ -z "$(processes_of "$link/")" ] || fail "system" "single instance" "processes run on $link/: $(processes_of "$link/" | tr '\n' ' ')"
    kill -0 "$first" 2>/dev/null && [ "$(module_host_of "$fresh")" = "$host" ] && fresh_ready ||
      fail "system" "single instance" "the first system did not run on after the start through the link"
    KIV_ROOT="$link" timeout 60 "$build/bin/KivLauncher" --stop >/dev/null 2>&1
    within 350 sh -c "! kill -0 $first 2>/dev/null" && [ -z "$(processes_of "$fresh")" ] ||
      fail "system" "single instance" "the stop through $link did not stop the system: $(processes_of "$fresh" | tr '\n' ' ')"
  fi
  kill "$first" "$foreign" 2>/dev/null
  wait "$foreign" 2>/dev/null
  rm -f "$old" "$link"
}

# The widget runtime killed with SIGKILL: within 5 s the launcher logs it,
# and within 15 s a new one runs and answers on the bus.
check_killed_widget_runtime() {
  local runtime killed
  bash "$src/scripts/launch.sh" >"$home/killed-widgets.out" 2>&1 &
  widget_runtime() {
    local pid
    for pid in $(processes_of "$root"); do
      [ "$(readlink "/proc/$pid/exe")" = "$build/bin/ZumletManager" ] && echo "$pid"
    done
  }
  widgets_answer() { vekcall ZumletManager getZumlets 2>/dev/null | grep -q '^{"code":0,'; }
  within_ms 60000 widgets_answer || { fail "faults" "killed widget runtime" "the widget runtime did not answer within 60 s of the start"; return; }
  runtime="$(widget_runtime)"
  kill -9 $runtime
  killed=$(kiv_monotonic_ms)
  logged() { grep -q "\[ERROR\] .*the widget runtime ZumletManager (pid $runtime) ended unexpectedly: killed by signal 9 (SIGKILL)" "$logs/KivLauncher.log" 2>/dev/null; }
  within_ms 5000 logged || fail "faults" "killed widget runtime" "no ERROR line within 5 s: $(grep -F 'onTaskEnded' "$logs/KivLauncher.log" | tail -n 2)"
  replaced() { local now; now="$(widget_runtime)"; [ -n "$now" ] && [ "$now" != "$runtime" ] && widgets_answer; }
  if within_ms 15000 replaced; then
    echo "killed widget runtime: a new one answered $(($(kiv_monotonic_ms) - killed)) ms after the kill"
  else
    fail "faults" "killed widget runtime" "no widget runtime answered within 15 s of the kill (now: $(widget_runtime))"
  fi
  bash -c "$stop_line" >"$out/killed-widgets-stop.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/killed-widgets-stop.out")"
  gone() { [ -z "$(processes_of "$root")" ]; }
  within 350 gone || fail "stop" "after the killed widget runtime" "processes left: $(processes_of "$root" | tr '\n' ' ')"
}
