# Sourced by the acceptance suite: make_media HOME makes a user's media in
# HOME's Music, Pictures and Videos folders, tagged as real files are: MP3
# (ID3), M4A (MP4 atoms) and FLAC (Vorbis comments) by ffmpeg and mutagen
# (Debian's python3-mutagen, hence /usr/bin/python3),
# a JPEG with EXIF, IPTC and XMP keywords by exiftool, a small one and a
# portrait one stored on its side as cameras store it (EXIF Orientation 6), and
# H.264/AAC MP4,
# MKV, MPEG-TS and an AVI by ffmpeg.
make_media() {
  local home="$1" ff="ffmpeg -nostdin -v error -y"
  mkdir -p "$home/Music" "$home/Pictures" "$home/Videos"
  # A constant-rate MP3 without the encoder's VBR (Xing) header, as most
  # are: GStreamer's discoverer reads no bit rate behind that header, so that
  # gupnp-dlna-info would find no DLNA profile in the file at all.
  $ff -f lavfi -i "sine=frequency=440:duration=6" -c:a libmp3lame -b:a 128k -write_xing 0 "$home/Music/Morning Light.mp3" &&
    $ff -f lavfi -i "sine=frequency=550:duration=6" -c:a aac -b:a 128k "$home/Music/Harbour.m4a" &&
    $ff -f lavfi -i "sine=frequency=660:duration=6" -c:a flac "$home/Music/Night Train.flac" || return 1
  /usr/bin/python3 - "$home/Music" <<'PY' || return 1
import sys
from mutagen.easyid3 import EasyID3
from mutagen.id3 import ID3NoHeaderError
from mutagen.easymp4 import EasyMP4
from mutagen.flac import FLAC
folder = sys.argv[1]
tags = {"artist": "The Testers", "album": "First Album", "genre": "Jazz", "date": "2024"}
try:
    mp3 = EasyID3(folder + "/Morning Light.mp3")
except ID3NoHeaderError:
    mp3 = EasyID3()
mp3.update(dict(tags, title="Morning Light", tracknumber="1"))
mp3.save(folder + "/Morning Light.mp3")
m4a = EasyMP4(folder + "/Harbour.m4a")
m4a.update(dict(tags, title="Harbour", tracknumber="2"))
m4a.save()
flac = FLAC(folder + "/Night Train.flac")
flac.update(dict(tags, title="Night Train", tracknumber="3"))
flac.save()
PY
  $ff -f lavfi -i "testsrc=size=320x240" -frames:v 1 "$home/Pictures/Pebble.jpg" &&
    $ff -f lavfi -i "testsrc=size=1024x768" -frames:v 1 "$home/Pictures/Lighthouse.jpg" &&
    exiftool -q -overwrite_original -EXIF:Make=Kivtest -EXIF:DateTimeOriginal="2024:06:01 10:00:00" \
      -EXIF:XPKeywords="sea;coast" -IPTC:Keywords=sea -IPTC:Keywords=lighthouse \
      -XMP-dc:Subject=sea -XMP-dc:Subject=summer "$home/Pictures/Lighthouse.jpg" &&
    $ff -f lavfi -i "testsrc=size=800x1200" -frames:v 1 -vf transpose=cclock "$home/Pictures/Tower.jpg" &&
    exiftool -q -overwrite_original -Orientation#=6 "$home/Pictures/Tower.jpg" || return 1
  local video="-f lavfi -i testsrc=size=640x360:rate=25:duration=5 -f lavfi -i sine=frequency=330:duration=5"
  # Boats in H.264's Main profile, which a DLNA profile holds (x264's default, High, is in none).
  $ff $video -c:v libx264 -profile:v main -pix_fmt yuv420p -c:a aac -shortest "$home/Videos/Boats.mp4" &&
    $ff $video -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$home/Videos/Bridge.mkv" &&
    $ff $video -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -f mpegts "$home/Videos/Canal.ts" &&
    $ff $video -c:v mpeg4 -c:a libmp3lame -shortest "$home/Videos/Dunes.avi"
}
