#!/usr/bin/env bash
# The capture plug-in module in a streamer host: three tuner detections in a
# row against a test media library kept in a SQLite file (its query failing
# in the middle run) leave exactly one medium per simulated device, with the
# tuner counts in the registry; then 10 s of a simulated DVB-T channel are
# read as packets and written as elementary streams, which ffprobe must see
# as MPEG-2 video and MPEG audio of about 10 s.
# usage: detect_and_stream.sh HOST BIN_DIR KIVREG   (in a private network namespace)
set -euo pipefail
source "$(dirname "$0")/../../../../support/ci_skip.sh"
host=$1 bin=$2 kivreg=$3
for tool in ffmpeg ffprobe sqlite3; do
  command -v $tool >/dev/null || kiv_cannot_run "$tool is needed"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_ROOT=$work/root HOME=$work/home
devices=$KIV_ROOT/ProgramData/Dorvane/SimulatedDevices
mkdir -p "$HOME" "$work/install" "$devices/dvbt"
cat > "$devices/devices.xml" <<'XML'
<devices>
  <device category="networkprovider" name="Kiv Network Provider" path="@device:sim:#np#0#{aa}"/>
  <device category="bdatuner" name="Kiv DVB-T Tuner" path="@device:sim:#vid_k1v&amp;pid_0002#1#{bb}" folder="dvbt"/>
  <device category="capture" name="Kiv Capture" path="@device:sim:#vid_k1v&amp;pid_0001#1#{ee}"/>
  <device category="videoinput" name="Kiv Webcam" path="@device:sim:#usb_cam#1#{ff}"/>
</devices>
XML
cat > "$work/install/DeviceDefinitions.xml" <<'XML'
<devices>
  <device devid="pid_0002" capturename="Kiv DVB-T Tuner">
    <capabilities tv="true" bda="true"/>
    <tv><interface cat="tunerdevice"/>
      <filters><f cat="networkprovider" name="Kiv Network Provider"/>
               <f cat="tunerdevice" name="Kiv DVB-T Tuner" checkdevice="true"/></filters></tv>
  </device>
  <device devid="pid_0001" capturename="Kiv Capture"><capabilities tv="true"/><tv><interface cat="capture"/></tv></device>
</devices>
XML
echo '<devices/>' > "$work/install/KivDeviceDefinitions.xml"
"$kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$work/install/"
"$kivreg" set 'Software\Dorvane\Kiv\KivTV' CountryCode --dword 49
"$kivreg" set 'Software\Dorvane\Kiv\KivTV' OutputRaw --dword 0

# One second more than we read: the end of the file must not end the read.
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 12 \
  -c:v mpeg2video -b:v 2M -c:a mp2 -metadata service_name="Kiv One" -mpegts_service_id 17 -f mpegts \
  "$devices/dvbt/506000.ts"

"$host" "$bin" detect "$work/library.db" 3 2
media=$(sqlite3 "$work/library.db" "SELECT count(*) FROM media")
distinct=$(sqlite3 "$work/library.db" "SELECT count(DISTINCT path) FROM media")
sqlite3 "$work/library.db" "SELECT mediaType, path FROM media"
# Two tuners (the analog card, the DVB-T tuner); tuner detection adds no webcam.
if [[ $media != 2 || $distinct != 2 ]]; then
  echo "FAIL: $media media ($distinct paths) after three detections, expected 2"; exit 1
fi
digital=$("$kivreg" get 'Software\Dorvane\Kiv\Devices' DigitalTuners)
analog=$("$kivreg" get 'Software\Dorvane\Kiv\Devices' AnalogTuners)
echo "DigitalTuners $digital AnalogTuners $analog"
[[ $digital == *1* && $analog == *1* ]] || { echo "FAIL: counts $digital / $analog"; exit 1; }

"$host" "$bin" read 'device://tv.channel.dvbt/#/506000/8/-1/-1/-1' 10 "$work/video.m2v" "$work/audio.mp2"
# The first field of ffprobe's first line (side data may add fields and lines).
probe() { ffprobe -v error "$@" -of csv=p=0 | head -n 1 | cut -d, -f1; }
vcodec=$(probe -select_streams v:0 -show_entries stream=codec_name "$work/video.m2v")
acodec=$(probe -select_streams a:0 -show_entries stream=codec_name "$work/audio.mp2")
frames=$(probe -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "$work/video.m2v")
aduration=$(probe -show_entries format=duration "$work/audio.mp2")
echo "video $vcodec ($frames frames) audio $acodec ($aduration s)"
[[ $vcodec == mpeg2video && $acodec == mp2 ]] || { echo "FAIL: codecs $vcodec / $acodec"; exit 1; }
awk -v f="$frames" -v a="$aduration" 'BEGIN { v = f / 25; if (v < 9.5 || v > 10.6 || a < 9.3 || a > 10.8) { printf "FAIL: %.2f s of video, %.2f s of audio\n", v, a; exit 1 } }'
echo "PASS: one medium per device, counts written, 10 s of mpeg2video and mp2"
