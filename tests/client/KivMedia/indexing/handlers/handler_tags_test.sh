#!/bin/bash
# Audio, Windows Media and photo files made by ffmpeg and exiftool are indexed
# by the handler set and compared with what ffprobe and exiftool read; edited
# tags are then written back and read again by mid3v2, exiftool and the set.
# Usage: handler_tags_test.sh <handlers harness>
set -euo pipefail
harness=$1
source "$(dirname "$0")/../../../../support/ci_skip.sh"
for tool in ffmpeg ffprobe exiftool mid3v2 python3; do
    command -v "$tool" >/dev/null || kiv_cannot_run "$tool is not installed"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
ff -f lavfi -i sine=d=3 -metadata title=T -metadata artist=A -metadata album=B a.mp3
ff -f lavfi -i color=red:s=16x16 -frames:v 1 cover.jpg
ff -f lavfi -i sine=d=3 -i cover.jpg -map 0:a -map 1:v -c:a aac -c:v copy -disposition:v attached_pic \
    -metadata title=T -metadata artist=A -metadata album=B c.m4a
ff -f lavfi -i sine=d=3 -c:a wmav2 -metadata title=T -metadata artist=A a.wma
ff -f lavfi -i sine=d=3 -metadata title=T -metadata artist=A -metadata album=B a.flac
ff -f lavfi -i color=blue:s=64x48 -frames:v 1 p.jpg
exiftool -q -overwrite_original -Artist=X '-XPKeywords=sea;sun' p.jpg

export HARNESS=$harness
python3 - <<'PY'
import json, os, subprocess, sys

harness = os.environ["HARNESS"]
failures = []

def index(path, kind):
    out = subprocess.run([harness, "index", path, kind], check=True, capture_output=True, text=True).stdout
    return dict(line.split("\t", 1) for line in out.splitlines())

def set_tag(path, kind, name, value):
    subprocess.run([harness, "settag", path, kind, name, value], check=True)

def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: {got!r}, expected {wanted!r}")

def tool(*args):
    return subprocess.run(list(args), check=True, capture_output=True, text=True).stdout

# Indexed properties against ffprobe's reading of the same files.
for path in ["a.mp3", "c.m4a", "a.wma", "a.flac"]:
    props = index(path, "audio.file")
    fmt = json.loads(tool("ffprobe", "-v", "error", "-show_format", "-of", "json", path))["format"]
    tags = {k.lower(): v for k, v in fmt.get("tags", {}).items()}
    for name in ["title", "artist", "album"]:
        if name in tags:
            expect(f"{path} {name}", props.get(name), tags[name])
    duration = int(props.get("duration", "0"))
    if abs(duration - float(fmt["duration"]) * 1000) > 150:
        failures.append(f"{path} duration {duration} ms, ffprobe {fmt['duration']} s")
    if path == "a.mp3" and abs(int(props.get("bitrate", "0")) - int(fmt["bit_rate"]) / 1000) > 5:
        failures.append(f"{path} bitrate {props.get('bitrate')} kbit/s, ffprobe {fmt['bit_rate']} bit/s")
    if path == "c.m4a":
        expect(f"{path} picture mark", props.get("thumbnailData"), "thumbnailData")

photo = index("p.jpg", "photo.file")
meta = json.loads(tool("exiftool", "-j", "p.jpg"))[0]
expect("p.jpg artist", photo.get("artist"), meta["Artist"])
expect("p.jpg width", photo.get("width"), str(meta["ImageWidth"]))
expect("p.jpg height", photo.get("height"), str(meta["ImageHeight"]))
expect("p.jpg keywords", [photo.get("tags1"), photo.get("tags2")], meta["XPKeywords"].split(";"))

# Edited tags go into the files.
for path, kind in [("a.mp3", "audio.file"), ("a.wma", "audio.file"), ("p.jpg", "photo.file")]:
    set_tag(path, kind, "artist", "New Artist")
    set_tag(path, kind, "rating", "3")
    set_tag(path, kind, "description", "Long day")

id3 = tool("mid3v2", "-l", "a.mp3")
for line in ["TPE1=New Artist", "COMM==XXX=Long day"]:
    if line not in id3.splitlines():
        failures.append(f"mid3v2 -l a.mp3 lacks {line!r}:\n{id3}")
asf = json.loads(tool("exiftool", "-j", "-ASF:all", "a.wma"))[0]
expect("a.wma Author", asf.get("Author"), "New Artist")
expect("a.wma AlbumArtist", asf.get("AlbumArtist"), "New Artist")
expect("a.wma Description", asf.get("Description"), "Long day")
expect("a.wma Rating", str(asf.get("Rating")), "153")
expect("a.wma SharedUserRating", str(asf.get("SharedUserRating")), "50")
exif = json.loads(tool("exiftool", "-j", "-Artist", "-ImageDescription", "-UserComment", "p.jpg"))[0]
expect("p.jpg Artist", exif.get("Artist"), "New Artist")
expect("p.jpg UserComment", exif.get("UserComment"), "Long day")
expect("p.jpg ImageDescription", exif.get("ImageDescription"), None)

# A new indexing reads the same values back.
for path, kind, wanted in [("a.mp3", "audio.file", {"artist": "New Artist", "description": "Long day"}),
                           ("a.wma", "audio.file", {"artist": "New Artist", "description": "Long day", "rating": "3"}),
                           ("p.jpg", "photo.file", {"artist": "New Artist", "description": "Long day"})]:
    props = index(path, kind)
    for name, value in wanted.items():
        expect(f"{path} {name} after re-index", props.get(name), value)

for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print("1 passed, 0 failed")
PY
