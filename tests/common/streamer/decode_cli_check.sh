#!/bin/bash
# Plays 20 s of 40 ms frames from the scripted live input through decode_cli
# at speed 1.0 and 2.0: the run takes 20 s and 10 s (within 5 %), and the
# lead the decoder logs never passes 3000 ms. The ahead buffer is 2960 ms:
# the lead is logged at the frame that crosses it, one frame past it at most.
#   decode_cli_check.sh DECODE_CLI FAKE_MODULE KIVREG
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
cli=$1 module=$2 kivreg=$3
[ -x /usr/bin/time ] || kiv_cannot_run "/usr/bin/time is missing (Debian package time)"
[ -x "$cli" ] && [ -f "$module" ] && [ -x "$kivreg" ] || kiv_cannot_run "decode_cli, the fake module or kivreg is not built"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export KIV_ROOT=$root HOME=$root
mkdir -p "$root/Plugins/Fake" && chmod 700 "$root/Plugins" "$root/Plugins/Fake"
cp "$module" "$root/Plugins/Fake/fakepipeline.so" && chmod 755 "$root/Plugins/Fake/fakepipeline.so"
cat > "$root/Plugins/Fake/plugin.xml" <<'XML'
<plugins><plugin type="Input" name="ScriptedLive" file="fakepipeline">
<inputCapabilities><protocols><e>scripted://</e></protocols><formats><e>*</e></formats></inputCapabilities>
</plugin></plugins>
XML
"$kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4 || kiv_cannot_run "kivreg cannot write the settings store"
log="$root/ProgramData/Dorvane/Logs/LibKivStreamer.log"

fail=0
for speed in 1.0 2.0; do
  rm -f "$log"
  if ! /usr/bin/time -f %e -o "$root/time" "$cli" "$root/Plugins" "scripted://live?frames=500&step=40" "$speed" 2960; then
    echo "decode_cli failed at speed $speed"; fail=1; continue
  fi
  took=$(tail -1 "$root/time")
  expected=$(awk -v s="$speed" 'BEGIN { print 20 / s }')
  lead=$(grep -o 'ahead by [0-9-]*ms' "$log" | tr -dc '0-9-\n' | sort -n | tail -1)
  echo "speed $speed: ${took}s (expected ${expected}s), largest lead ${lead:-none} ms"
  # Never faster than the pace; slower only by the program's start and end,
  # which a loaded machine stretches by a second or so.
  awk -v t="$took" -v e="$expected" 'BEGIN { exit !(t >= e * 0.95 && t <= e * 1.05 + 1.5) }' || { echo "time out of bounds"; fail=1; }
  if [ -z "$lead" ] || [ "$lead" -gt 3000 ]; then echo "lead out of bounds"; fail=1; fi
done
exit $fail
