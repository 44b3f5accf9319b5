#!/usr/bin/env bash
# BrowseDirectChildren of a 1,000-picture container in pages of 200, over
# SOAP from python3, ten times against Kiv's media server and ten times
# against minidlna, in the same run and the same private network namespace
# (a veth pair; each server on its own port of 10.93.0.1). The tree is
# generated: 2,000 tagged MP3 and 1,200 JPEG, 1,000 of them in one folder.
# minidlna indexes it with its own configuration, database and log folder;
# Kiv's side answers from the module with a stand-in library of the same
# 1,000 pictures over the bus. Prints both medians and the ratio (goal: Kiv
# at most half of minidlna's median).
# Arguments: the module host program, kivreg, the build folder.
set -u
host="$1" kivreg="$2" build="$3"
if [ "${KIV_BENCH_NETNS:-}" != 1 ]; then
  exec unshare -n env KIV_BENCH_NETNS=1 bash "$0" "$@"
fi
for tool in ip python3 ffmpeg minidlnad; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing"; exit 77; }
done
. "$(dirname "$0")/../../support/veth_pair.sh"
bench_veth_pair

work="$(mktemp -d)"
export KIV_ROOT="$work/kiv" HOME="$work/kiv"
mkdir -p "$KIV_ROOT"
trap 'exec 3>&- 2>/dev/null; [ -n "${dlna:-}" ] && kill "$dlna" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# The generated media: one second of MP3 and one small JPEG, copied with
# their own ID3 tags and names.
ffmpeg -v error -f lavfi -i anullsrc=r=44100:cl=stereo -t 1 -c:a libmp3lame -b:a 64k "$work/base.mp3"
ffmpeg -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 "$work/base.jpg"
python3 - "$work" <<'PY'
import os, shutil, struct, sys
work = sys.argv[1]
audio = open(os.path.join(work, "base.mp3"), "rb").read()
def frame(name, text):
    data = b"\x03" + text.encode("utf-8")
    return name.encode() + struct.pack(">I", len(data)) + b"\x00\x00" + data
def syncsafe(n):
    return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
for i in range(2000):
    folder = os.path.join(work, "media", "music", "artist%02d" % (i % 40), "album%02d" % (i % 20))
    os.makedirs(folder, exist_ok=True)
    frames = frame("TIT2", "Song %d" % i) + frame("TPE1", "Artist %d" % (i % 40)) + \
             frame("TALB", "Album %d" % (i % 20)) + frame("TRCK", str(i % 12 + 1))
    with open(os.path.join(folder, "song%04d.mp3" % i), "wb") as out:
        out.write(b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames + audio)
for i in range(1200):
    folder = os.path.join(work, "media", "pictures", "big" if i < 1000 else "small%d" % (i % 4))
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(work, "base.jpg"), os.path.join(folder, "pic%04d.jpg" % i))
PY

mkdir -p "$work/dlna/db" "$work/dlna/log"
cat >"$work/dlna/minidlna.conf" <<CONF
media_dir=A,$work/media/music
media_dir=P,$work/media/pictures
db_dir=$work/dlna/db
log_dir=$work/dlna/log
port=8201
network_interface=kivb0
friendly_name=peer
inotify=no
notify_interval=900
CONF
minidlnad -f "$work/dlna/minidlna.conf" -P "$work/dlna/minidlna.pid" -d >"$work/dlna/out.txt" 2>&1 &
dlna=$!

"$kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$build" >/dev/null
"$kivreg" set 'Software\Dorvane\Kiv' Version --string 2.1.0 >/dev/null
"$kivreg" set 'Software\Dorvane\Kiv\Config' upnp.listenAddress --string 10.93.0.1 >/dev/null
mkfifo "$work/in"
"$host" 1000 photos-only <"$work/in" >"$work/out" 2>"$work/err" &
exec 3>"$work/in"
url=""
for _ in $(seq 1 200); do
  url="$(sed -n 's/^UP //p' "$work/out")"
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "Kiv's module did not start"; cat "$work/err"; exit 1; }

# minidlna has indexed when its folder of 1,000 pictures is listed in full.
python3 - "${url%/}/ContentDirectory/control" "http://10.93.0.1:8201/ctl/ContentDir" <<'PY'
import statistics, sys, time, urllib.request
import xml.etree.ElementTree as ET
kiv, peer = sys.argv[1], sys.argv[2]
def browse(url, oid, start, count):
    body = ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse '
            'xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>%s</ObjectID>'
            '<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>%d</StartingIndex>'
            '<RequestedCount>%d</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>'
            % (oid, start, count)).encode()
    request = urllib.request.Request(url, body, {"Content-Type": 'text/xml; charset="utf-8"',
        "SOAPACTION": '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'})
    return urllib.request.urlopen(request, timeout=30).read().decode("utf-8", "replace")
def parts(answer):
    """TotalMatches, NumberReturned and the DIDL-Lite root of an answer."""
    envelope = ET.fromstring(answer)
    values = {e.tag.split('}')[-1]: e.text or "" for e in envelope.iter()}
    return int(values.get("TotalMatches", "-1")), int(values.get("NumberReturned", "-1")), \
        ET.fromstring(values.get("Result", "<r/>"))
def find1000(url, oid="0", depth=0):
    if depth > 4: return None
    for container in parts(browse(url, oid, 0, 0))[2]:
        if not container.tag.endswith("container"): continue
        cid, count = container.get("id"), container.get("childCount", "0")
        if count == "1000":
            first = parts(browse(url, cid, 0, 1))[2]
            if len(first) and first[0].tag.endswith("item"): return cid
        found = find1000(url, cid, depth + 1)
        if found: return found
    return None
deadline = time.time() + 300
peerId = None
while time.time() < deadline and not peerId:
    try: peerId = find1000(peer)
    except Exception: pass
    if not peerId: time.sleep(1)
if not peerId: sys.exit("minidlna did not list a container of 1,000 pictures")
kivId = "B"
if parts(browse(kiv, kivId, 0, 1))[0] != 1000: sys.exit("Kiv's All Photos does not hold 1,000 pictures")
def run(url, oid):
    times = []
    for _ in range(10):
        for start in range(0, 1000, 200):
            began = time.perf_counter()
            answer = browse(url, oid, start, 200)
            times.append((time.perf_counter() - began) * 1000)
            if parts(answer)[1] != 200: sys.exit("a short page from " + url)
    return statistics.median(times)
browse(kiv, kivId, 0, 200); browse(peer, peerId, 0, 200)  # warm both
k, p = run(kiv, kivId), run(peer, peerId)
print("page of 200 from 1,000 pictures: Kiv median %.2f ms, minidlna median %.2f ms, ratio Kiv/minidlna %.2f (goal <= 0.5)"
      % (k, p, k / p if p else 0))
PY
rc=$?
exec 3>&-
exit $rc
