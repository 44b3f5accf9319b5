# Checks of what a DLNA player that keeps its listings learns of new media,
# and of the Search conditions players send beyond "contains" and "=".
# Sourced by acceptance.sh with the other checks.

# A player subscribed to the ContentDirectory (a callback server of its own
# at its address) gets the initial event with the server's SystemUpdateID,
# and, once a new song is copied into the Music folder, an event with a new
# one, which GetSystemUpdateID then answers too; the server's change events
# come at most one every two seconds. Then Search answers doesNotContain,
# exists and dc:creator with the songs the library holds that fulfil them,
# and GetSearchCapabilities names the properties. The song leaves with its
# file, so later checks count the README's songs only.
check_dms_events() {
  local song="$HOME/Music/Quokka Box.mp3" made="$out/quokka-box.mp3" location got
  ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=770:duration=3 -metadata title="Quokka Box" \
    -metadata artist="Quokka" "$made" || { fail "DLNA" "events" "no MP3 made"; return; }
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "events" "no server found"; return; }
  got="$(on_player timeout 90 python3 - "$here" "$location" "$made" "$song" <<'PY' 2>&1
import re
import shutil
import socket
import sys
import threading
import time
import urllib.parse
sys.path.insert(0, sys.argv[1])
import upnp_player as p
location, made, song = sys.argv[2:5]
url = p.service_url(location, p.CONTENT_DIRECTORY, "eventSubURL")
control = p.description(location)[1]
server = urllib.parse.urlsplit(location)
with socket.create_connection((server.hostname, server.port), timeout=10) as probe:
    own = probe.getsockname()[0]
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind((own, 0))
listener.listen(8)
events = []  # (arrival, SystemUpdateID or "")
arrived = threading.Condition()

def serve():
    while True:
        connection, _ = listener.accept()
        with connection:
            connection.settimeout(10)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            length = re.search(rb"(?im)^content-length:\s*(\d+)", head)
            while length and len(body) < int(length.group(1)):
                chunk = connection.recv(65536)
                if not chunk:
                    break
                body += chunk
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        found = re.search(rb"<SystemUpdateID>(\d+)</SystemUpdateID>", body)
        with arrived:
            events.append((time.monotonic(), found.group(1).decode() if found else ""))
            arrived.notify_all()

threading.Thread(target=serve, daemon=True).start()

def wait_for(test, seconds):
    with arrived:
        arrived.wait_for(lambda: test(events), timeout=seconds)
        return list(events)

begun = time.monotonic()
print("subscribe\t" + p.subscribe(url, "<http://%s:%d/notify>" % (own, listener.getsockname()[1])))
seen = wait_for(lambda e: len(e) >= 1, 10)
if not seen:
    print("initial\tnone within 10 s")
    sys.exit(0)
initial = seen[0][1]
print("initial\t%s\t%.1f s" % (initial, seen[0][0] - begun))
copied = time.monotonic()
shutil.copyfile(made, song)
seen = wait_for(lambda e: any(v not in ("", initial) for _, v in e[1:]), 30)
changed = [(t, v) for t, v in seen[1:] if v not in ("", initial)]
if not changed:
    print("changed\tnone within 30 s")
    sys.exit(0)
print("changed\t%s\t%.1f s" % (changed[0][1], changed[0][0] - copied))
# The indexing of one file may be several library writes: their events wait
# for each other's gap.
time.sleep(4)
with arrived:
    later = [t for t, _ in events[1:]]
    last = events[-1][1]
gaps = [b - a for a, b in zip(later, later[1:])]
print("events\t%d\t%s" % (len(later), " ".join("%.1f" % g for g in gaps)))
print("closest\t%.2f" % (min(gaps) if gaps else 9))
print("asked\t%s\t%s" % (p.soap_call(control, p.CONTENT_DIRECTORY, "GetSystemUpdateID", [])["Id"], last))
PY
)"
  printf '%s\n' "$got" >"$out/dms-events"
  echo "$got" | sed 's/^/events: /'
  printf '%s\n' "$got" | grep -qxF $'subscribe\t200' || fail "DLNA" "events" "SUBSCRIBE to the ContentDirectory: $got"
  printf '%s\n' "$got" | grep -q $'^initial\t[0-9]' || { fail "DLNA" "events" "no initial event: $got"; rm -f "$song"; return; }
  printf '%s\n' "$got" | grep -q $'^changed\t[0-9]' ||
    { fail "DLNA" "events" "no event with a new SystemUpdateID after a new song: $got"; rm -f "$song"; return; }
  printf '%s\n' "$got" | awk -F '\t' '$1 == "closest" { exit !($2 >= 1.8) }' ||
    fail "DLNA" "events" "two change events closer than the moderation's two seconds: $(printf '%s\n' "$got" | grep '^events')"
  printf '%s\n' "$got" | awk -F '\t' '$1 == "asked" { exit !($2 == $3) }' ||
    fail "DLNA" "events" "GetSystemUpdateID is not the last evented value: $(printf '%s\n' "$got" | grep '^asked')"
  dms_search_conditions "$location"
  rm -f "$song"
}

# Search from the player with the conditions the library's language has no
# form for, against what the library itself holds: every song's title,
# artist and album as SearchMedia gives them.
dms_search_conditions() {
  local location="$1" songs got
  songs="$out/dms-songs.json"
  vekcall KivMediaV2 SearchMedia '["anna", "mediaType=audio", "title,artist,album", "", "title", 0, 200]' >"$songs" 2>&1
  got="$(on_player python3 - "$here" "$location" "$songs" <<'PY' 2>&1
import json
import sys
import xml.etree.ElementTree as ET
sys.path.insert(0, sys.argv[1])
import upnp_player as p
control = p.description(sys.argv[2])[1]
with open(sys.argv[3]) as held:
    answer = json.load(held)["answer"]
names = answer[3]
songs = [dict(zip(names, row)) for row in answer[4]]
def field(song, name):
    value = song.get(name) or ""
    return ",".join(value) if isinstance(value, list) else value
expected = {
    'dc:title doesNotContain "Box"': [s for s in songs if "box" not in field(s, "title").lower()],
    'upnp:album exists true': [s for s in songs if field(s, "album")],
    'upnp:album exists false': [s for s in songs if not field(s, "album")],
    'dc:creator contains "Quokka"': [s for s in songs if "quokka" in field(s, "artist").lower()],
    'upnp:class derivedfrom "object.item.audioItem" and dc:title doesNotContain "box"':
        [s for s in songs if "box" not in field(s, "title").lower()],
}
caps = p.soap_call(control, p.CONTENT_DIRECTORY, "GetSearchCapabilities", [])["SearchCaps"]
print("caps\t%s\t%s" % ("ok" if {"dc:creator", "upnp:album", "dc:title"} <= set(caps.split(",")) else "missing", caps))
for criteria, wanted in expected.items():
    container = "0" if criteria.startswith("upnp:class") else "1"
    try:
        out = p.soap_call(control, p.CONTENT_DIRECTORY, "Search", [
            ("ContainerID", container), ("SearchCriteria", criteria), ("Filter", "*"), ("StartingIndex", "0"),
            ("RequestedCount", "0"), ("SortCriteria", "+dc:title")])
    except RuntimeError as error:
        print("search\t%s\terror %s" % (criteria, str(error)[:120]))
        continue
    titles = sorted(e.findtext("dc:title", default="", namespaces=p.NS) for e in ET.fromstring(out["Result"]))
    want = sorted(field(s, "title") for s in wanted)
    print("search\t%s\t%s\t%s\t%s" % (criteria, "ok" if titles == want and out["TotalMatches"] == str(len(want))
                                      else "want " + ",".join(want), out["TotalMatches"], ",".join(titles)))
PY
)"
  echo "$got" | sed 's/^/search: /'
  printf '%s\n' "$got" | grep -q $'^caps\tok' || fail "DLNA" "search capabilities" "$(printf '%s\n' "$got" | grep '^caps')"
  [ "$(printf '%s\n' "$got" | grep -c $'^search\t')" = 5 ] || fail "DLNA" "search conditions" "not five answers: $got"
  while IFS= read -r line; do
    fail "DLNA" "Search $(printf '%s' "$line" | cut -f 2)" "$(printf '%s' "$line" | cut -f 3-)"
  done < <(printf '%s\n' "$got" | grep $'^search\t' | grep -v $'^search\t[^\t]*\tok\t')
  printf '%s\n' "$got" | grep -qF $'dc:creator contains "Quokka"\tok\t1\tQuokka Box' ||
    fail "DLNA" "Search dc:creator" "the new song is not the one answered: $(printf '%s\n' "$got" | grep 'dc:creator')"
}
