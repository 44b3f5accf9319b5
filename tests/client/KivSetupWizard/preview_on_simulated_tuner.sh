#!/usr/bin/env bash
# The preview widget's window tests on a simulated DVB-T tuner: a channel
# file of testsrc pictures in the simulated devices' folder, then the tests
# on a virtual X display with the channel's address; last, the same channel
# on a chosen tuner that no device definition knows.
# usage: preview_on_simulated_tuner.sh TESTS KIVREG XVFB_RUNNER PLUGINS_FOLDER
set -euo pipefail
source "$(dirname "$0")/../../support/ci_skip.sh"
tests=$1 kivreg=$2 xvfb=$3 plugins=$4
command -v ffmpeg >/dev/null || kiv_cannot_run "ffmpeg is needed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_ROOT=$work/root HOME=$work/home
devices=$KIV_ROOT/ProgramData/Dorvane/SimulatedDevices
mkdir -p "$HOME" "$work/install" "$devices/dvbt"
cat > "$devices/devices.xml" <<'XML'
<devices>
  <device category="networkprovider" name="Kiv Network Provider" path="@device:sim:#np#0#{aa}"/>
  <device category="bdatuner" name="Kiv DVB-T Tuner" path="@device:sim:#vid_k1v&amp;pid_0002#1#{bb}" folder="dvbt"/>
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
</devices>
XML
echo '<devices/>' > "$work/install/KivDeviceDefinitions.xml"
# The scan's frequencies for the country: the channel's, and one without a multiplex.
printf '506000/8/-1/-1/-1\n522000/8/-1/-1/-1\n' > "$work/install/DVBTfrequencies_B7-8.txt"
"$kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$work/install/"
"$kivreg" set 'Software\Dorvane\Kiv\KivTV' CountryCode --dword 49
# The tuner the wizard has chosen.
"$kivreg" set 'Software\Dorvane\Kiv\Devices' DigitalDeviceName --string 'Kiv DVB-T Tuner'
"$kivreg" set 'Software\Dorvane\Kiv\Devices' DigitalDevicePath --string '@device:sim:#vid_k1v&pid_0002#1#{bb}'

# Longer than the tests watch: the end of the file must not end the channel.
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=720x576:rate=25 -t 20 -c:v mpeg2video -b:v 2M \
  -metadata service_name="Kiv One" -mpegts_service_id 17 -f mpegts "$devices/dvbt/506000.ts"

export KIV_PREVIEW_TUNER_URL='device://tv.channel.dvbt/#/506000/8/-1/-1/-1'
sh "$xvfb" "$tests" --gtest_filter='TVPreviewWidgetXvfb.*'

# A chosen tuner that no device definition knows. Only the capture input
# may answer: the TV control input would open the same channel through its
# own graph, and the capture input's "not supported" is what is tested.
"$kivreg" set 'Software\Dorvane\Kiv\Devices' DigitalDevicePath --string '@device:sim:#vid_0000&pid_0000#1#{00}'
mkdir -p "$work/plugins"
for plugin in "$plugins"/*; do
  [ "$(basename "$plugin")" = TvControlSource ] || cp -r "$plugin" "$work/plugins/"
done
export KIV_PREVIEW_UNSUPPORTED_URL=$KIV_PREVIEW_TUNER_URL KIV_PREVIEW_PLUGINS=$work/plugins
sh "$xvfb" "$tests" --gtest_filter='TVPreviewWidgetXvfbUnsupported.*'
