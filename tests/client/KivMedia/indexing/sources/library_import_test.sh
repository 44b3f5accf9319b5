#!/bin/bash
# An iTunes library of generated clips (one name with a euro sign, one in
# CJK) imported twice: the library holds every existing track and every
# playlist but the built-in ones, and the second run keeps every id. Then a
# channel list with an apostrophe in a title resynchronised twice: one medium
# per importable row, none twice.
# Usage: library_import_test.sh <import harness>
set -euo pipefail
harness=$1
source "$(dirname "$0")/../../../../support/ci_skip.sh"
for tool in ffmpeg sqlite3 python3 xmllint; do
    command -v "$tool" >/dev/null || kiv_cannot_run "$tool is not installed"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_ROOT=$work/root HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$KIV_ROOT" "$HOME/Music/iTunes"
clips=$work/clips
mkdir -p "$clips"
for name in tone1 tone2 "$(printf '\xe2\x82\xac') price" "$(printf '\xe6\x97\xa5\xe6\x9c\xac')"; do
    ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" "$clips/$name.mp3"
done
lib="$HOME/Music/iTunes/iTunes Music Library.xml"

python3 - "$clips" "$lib" <<'PY'
import os, plistlib, sys, urllib.parse
clips, out = sys.argv[1], sys.argv[2]
names = sorted(os.listdir(clips)) + ["missing.mp3"]
tracks = {}
for i, name in enumerate(names, start=100):
    tracks[str(i)] = {"Track ID": i, "Name": name, "Artist": "Gen", "Album": "Clips",
                      "Kind": "MPEG audio file", "Rating": 80,
                      "Location": "file://localhost" + urllib.parse.quote(os.path.join(clips, name))}
items = lambda keys: [{"Track ID": int(k)} for k in keys]
playlists = [{"Name": "Library", "Playlist ID": 1, "Playlist Items": items(tracks)},
             {"Name": "Music", "Playlist ID": 2, "Playlist Items": items(tracks)},
             {"Name": "Podcasts", "Playlist ID": 3, "Playlist Items": []},
             {"Name": "Party", "Playlist ID": 4, "Playlist Items": items(["103", "100", "104"])},
             {"Name": "Calm", "Playlist ID": 5, "Playlist Items": items(["102"])}]
with open(out, "wb") as f:
    plistlib.dump({"Major Version": 1, "Tracks": tracks, "Playlists": playlists}, f)
PY

read -r tracks playlists < <(python3 -c 'import plistlib,sys;d=plistlib.load(open(sys.argv[1],"rb"));print(len(d["Tracks"]),len(d["Playlists"]))' "$lib")
existing=$(python3 -c 'import plistlib,sys,urllib.parse,os;d=plistlib.load(open(sys.argv[1],"rb"));print(sum(os.path.exists(urllib.parse.unquote(t["Location"][16:])) for t in d["Tracks"].values()))' "$lib")
builtins=3
echo "library: $tracks tracks ($existing existing), $playlists playlists ($builtins built in)"

db=$KIV_ROOT/ProgramData/Dorvane/KivMediaV2/KivMedia1.db
of_type() {
    sqlite3 "$db" "SELECT count(DISTINCT mpm.MediumID) FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID
        JOIN PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID
        WHERE pn.Text='mediaType' AND pv.Text IN ($1)"
}
ids() {
    sqlite3 "$db" "SELECT pv.Text, m.MediumIDStr FROM Mediums AS m JOIN MediumPropMap AS mpm ON mpm.MediumID=m.MediumID
        JOIN Property AS p ON p.PropID=mpm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID
        JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID WHERE pn.Text='path' ORDER BY 1"
}

"$harness" itunes
got_tracks=$(of_type "'audio.file'")
got_playlists=$(of_type "'playlist.file'")
echo "imported: $got_tracks tracks, $got_playlists playlists"
[ "$got_tracks" -eq "$existing" ] || { echo "FAIL: $got_tracks tracks imported, $existing expected"; exit 1; }
[ "$got_playlists" -eq $((playlists - builtins)) ] || { echo "FAIL: $got_playlists playlists, $((playlists - builtins)) expected"; exit 1; }
ids | grep -q "$(printf '\xe2\x82\xac') price.mp3|" || { echo "FAIL: the euro name is missing"; exit 1; }
ids | grep -q "$(printf '\xe6\x97\xa5\xe6\x9c\xac').mp3|" || { echo "FAIL: the CJK name is missing"; exit 1; }
# Party holds two existing tracks (the missing one is dropped), Calm one.
[ "$(sqlite3 "$db" 'SELECT count(*) FROM PlaylistMap')" -eq 3 ] || { echo "FAIL: playlist entries"; exit 1; }
before=$(ids)
"$harness" itunes
after=$(ids)
[ "$before" = "$after" ] || { echo "FAIL: ids changed on the second run"; diff <(echo "$before") <(echo "$after"); exit 1; }
[ "$(sqlite3 "$db" 'SELECT count(*) FROM PlaylistMap')" -eq 3 ] || { echo "FAIL: playlist entries after the second run"; exit 1; }

list=$KIV_ROOT/ProgramData/Dorvane/iTVListing.xml
cat >"$list" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<iTVListing>
<date>2024-05-01 10:00:00</date>
<resultset>
<row><field name="id">r1</field><field name="path">http://radio.example/rock</field><field name="title">Rock'n Radio</field><field name="country">FR</field><field name="mediaType">audio.web</field><field name="streamFormat">mp3</field></row>
<row><field name="id">r2</field><field name="path">http://radio.example/jazz</field><field name="title">Jazz &amp; Blues</field><field name="country">US</field><field name="mediaType">audio.web</field><field name="streamFormat">aac</field></row>
<row><field name="id">t1</field><field name="path">http://tv.example/news</field><field name="title">L'info</field><field name="country">FR</field><field name="mediaType">tv.web</field><field name="streamFormat">wmv</field></row>
<row><field name="id">x1</field><field name="path">rtsp://relay.example/x</field><field name="title">Relay</field><field name="country">DE</field><field name="mediaType">audio.web</field><field name="streamFormat">r</field></row>
</resultset>
</iTVListing>
XML
xmllint --noout "$list"
rows=$(python3 -c 'import sys,xml.etree.ElementTree as E;r=E.parse(sys.argv[1]).getroot();print(sum(1 for row in r.iter("row") if {f.get("name"):f.text for f in row}.get("streamFormat")!="r"))' "$list")
web_paths() {
    sqlite3 "$db" "SELECT count(*), count(DISTINCT pv.Text) FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID
        JOIN PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID
        WHERE pn.Text='path' AND mpm.MediumID IN (SELECT mpm2.MediumID FROM MediumPropMap AS mpm2 JOIN Property AS p2
        ON p2.PropID=mpm2.PropID JOIN PropName AS pn2 ON pn2.PropNameID=p2.PropNameID JOIN PropValue AS pv2
        ON pv2.PropValueID=p2.PropValueID WHERE pn2.Text='mediaType' AND pv2.Text IN ('audio.web','tv.web'))"
}
for run in 1 2; do
    "$harness" channels
    web=$(of_type "'audio.web','tv.web'")
    echo "resync $run: $web web channels of $rows rows; paths (all|distinct): $(web_paths)"
    [ "$web" -eq "$rows" ] || { echo "FAIL: $web web channels, $rows expected"; exit 1; }
    [ "$(web_paths)" = "$rows|$rows" ] || { echo "FAIL: duplicate channels"; exit 1; }
done
sqlite3 "$db" "SELECT count(*) FROM PropValue WHERE Text='Rock''n Radio'" | grep -qx 1 || { echo "FAIL: the apostrophe title"; exit 1; }
echo "1 passed, 0 failed"
