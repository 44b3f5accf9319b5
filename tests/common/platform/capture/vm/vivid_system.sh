#!/usr/bin/env bash
# Inside the virtual machine: the whole system started the README's way on
# vivid's devices, used as a user would over the bus. Prints each step's
# time. vivid_system.sh SOURCE_DIR BUILD_DIR SOUND_FILE (the simulated sound
# card's MPEG file, made outside: the machine's software processor is slow).
# No pipefail: a grep -q that ends the pipe early is no failure of the call.
set -u
src="$1" build="$2"
t0=$(date +%s%N)
step() { echo "[$(( ($(date +%s%N) - t0) / 1000000 )) ms] $*"; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }
export HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/home/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset KIV_ROOT
vek() { timeout 60 "$build/bin/vekcall" "$@"; }
answer() { python3 -c 'import json, sys; a = json.load(sys.stdin)["answer"]; print('"$1"')'; }
# within SECONDS COMMAND...: until the command succeeds, at most that long.
within() { local end=$(( $(date +%s) + $1 )); shift; until "$@"; do [ "$(date +%s)" -lt "$end" ] || return 1; sleep 0.2; done; }
# The camera's sound card is a simulated one, as the README's "Webcams" writes it.
sim="$HOME/.local/share/kiv/ProgramData/Dorvane/SimulatedDevices"
mkdir -p "$sim/cam"
cat >"$sim/devices.xml" <<'XML'
<devices>
  <device category="audioinput" name="Kiv Sound Card" path="@device:sim:#usb_audio#1#{ab}" folder="cam" file="webcam.mpg"/>
</devices>
XML
cp "$3" "$sim/cam/webcam.mpg"
step "start"
bash "$src/scripts/launch.sh" >/tmp/launch.out 2>&1 &
launcher=$!
ready() { vek KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'; }
within 90 ready || { fail "the library does not answer"; tail /tmp/launch.out; exit 1; }
step "library ready"
vek KivMediaV2 AddUserAccount '["anna", "change me"]' >/dev/null || fail "account"
step "account"
vek KivStreamer DetectTVTuners >/dev/null || fail "DetectTVTuners"
step "DetectTVTuners answered"
vek KivStreamer DetectWebcams '["anna"]' >/dev/null || fail "DetectWebcams"
step "DetectWebcams answered"
devices() { vek KivMediaV2 SearchMedia '["anna", "mediaType=device.tv", "title,path", "", "title", 0, 10]'; vek KivMediaV2 SearchMedia '["anna", "mediaType=tv.webcam", "title,path", "", "title", 0, 10]'; }
both() { devices | grep -q '"vivid TV 0' && devices | grep -q '"vivid Webcam 0'; }
within 30 both || fail "detection: $(devices)"
step "detected: $(devices | tr '\n' ' ')"
webcam=$(vek KivMediaV2 SearchMedia '["anna", "mediaType=tv.webcam", "title", "", "title", 0, 1]' | answer 'a[4][0][0]')
vek KivStreamProxy RegisterProfile '["anna", "my-tv", "", "127.0.0.1", {"videoTransport": "http", "videoContainer": "mpegts", "videoExtension": "ts", "videoCodec": "h264", "audioCodec": "aac", "x": "640", "y": "360", "bitrate": "1200"}, "", 1800, 0, null, true]' >/dev/null
key=$(printf %s my-tv | md5sum | cut -c1-16 | tr a-f A-F)
url=$(vek KivStreamProxy GetStreamURL "[\"$key\", \"MediumIdList\", [\"$webcam\"]]" | answer 'a[0][0]')
step "webcam url $url"
timeout 60 ffmpeg -nostdin -v error -i "$url" -map 0:v:0 -frames:v 20 -f framemd5 /tmp/webcam.md5
distinct=$(grep -v '^#' /tmp/webcam.md5 | awk -F, '{print $NF}' | sort -u | wc -l)
[ "$distinct" -ge 2 ] || fail "the webcam's stream gave $distinct different pictures: $(cat /tmp/webcam.md5)"
step "webcam: $distinct different pictures of $(grep -vc '^#' /tmp/webcam.md5)"
# A node a stream still holds is busy for the next: the stream ends after its player.
free() { ! ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q '/dev/video'; }
within 60 free || fail "/dev/video0 still held"
step "node free"
"$build/bin/kivreg" set 'Software\Dorvane\Kiv\KivTV' CountryCode --dword 1
"$build/bin/kivreg" set 'Software\Dorvane\Kiv\KivTV' TunerInput --dword 1
channel=$(vek KivMediaV2 AddMedium '["TunerCapture", {"path": "device://tv.channel.analog/#/7", "mediaType": "tv.channel.analog", "title": "vivid 7"}, null, true]' | answer 'a')
step "channel $channel"
begins=$(( $(date +%s) ))
now=$(date -d "@$begins" +%Y-%m-%dT%H:%M:%S)
length=$(( (begins + 8 - begins / 60 * 60) * 1000 ))
vek TzPVR ScheduleRecording "[\"anna\", \"vivid 7\", \"$channel\", {\"date\": \"$now\"}, $length, \"Vivid news\", \"News\", \"\", \"\", \"\", \"\", 0]"
step "scheduled"
rec() { vek KivMediaV2 SearchMedia '["anna", "mediaType=video.file.recorded.tv", "title,path,pvrState", "", "title", 0, 5]'; }
recording() { rec | grep -q '"recording"'; }
within 60 recording || fail "not recording: $(rec)"
writing=$(date +%s)
step "recording: $(rec)"
complete() { rec | grep -q '"complete"'; }
within 90 complete || fail "not complete: $(rec)"
file=$(rec | answer 'a[4][0][2]')
# The file holds from its start to 30 s after the programme's end (the
# recorder's padding): the time it was written, less what the tuner's open loses.
held=$(ffprobe -v error -show_entries packet=pts_time -of csv=p=0 "$file" 2>/dev/null | sort -g | tail -n 1)
aired=$(( begins + 8 + 30 - writing ))
awk -v f="$held" -v a="$aired" 'BEGIN { exit !(f != "" && f >= a - 5) }' || fail "the recording $file holds '$held' s of the $aired s written"
step "complete: $file holds $held s of the $aired s written"
within 60 free || fail "/dev/video0 still held after the recording"
# The tuner: its own medium plays while the scan runs, as the wizard's preview does.
tuner=$(vek KivMediaV2 SearchMedia '["anna", "mediaType=device.tv", "title,path", "", "title", 0, 1]')
tunerid=$(printf %s "$tuner" | answer 'a[4][0][0]')
tunerpath=$(printf %s "$tuner" | answer 'a[4][0][2]')
turl=$(vek KivStreamProxy GetStreamURL "[\"$key\", \"MediumIdList\", [\"$tunerid\"]]" | answer 'a[0][0]')
timeout 100 curl -s -o /tmp/preview.ts "$turl" &
preview=$!
step "tuner $tunerpath url $turl"
bytes() { [ -s /tmp/preview.ts ]; }
within 60 bytes || fail "the tuner's stream gave nothing"
step "preview bytes"
timeout 90 "$build/tests/bin/vivid_scan_watch" "$tunerpath" 80 >/tmp/scan.out 2>&1 || fail "scan: $(cat /tmp/scan.out)"
# The Americas' antenna plan meets vivid's channels (49.25 MHz and 6 MHz
# steps) at 2-4 and 7-13.
found=$(cut -f 2 /tmp/scan.out | sed 's|.*/||' | sort -n | tr '\n' ' ')
[ "$found" = "2 3 4 7 8 9 10 11 12 13 " ] || fail "the scan found the channels '$found': $(cat /tmp/scan.out)"
step "scanned: $found"
kill $preview 2>/dev/null; wait $preview 2>/dev/null
within 60 free || fail "/dev/video0 still held after the scan"
rmmod vivid && step "rmmod" || fail "rmmod: $(lsmod | grep vivid)"
vek KivStreamer DetectTVTuners >/dev/null
vek KivStreamer DetectWebcams '["anna"]' >/dev/null
gone() { ! devices | grep -q '"vivid'; }
within 30 gone || fail "still: $(devices)"
step "gone"
# No crash: the launcher still runs and the library still answers.
kill -0 "$launcher" 2>/dev/null || fail "the system ended after the unplug: $(tail -n 5 /tmp/launch.out)"
ready || fail "the library does not answer after the unplug"
timeout 60 "$build/bin/KivLauncher" --stop || fail "the stop"
step "stopped"
cp -r "$HOME/.local/share/kiv/ProgramData/Dorvane/Logs" "$4/logs" 2>/dev/null
exit $failed
