#!/bin/bash
# A 5 s 1 kHz stereo sine at 48 kHz, made by sox, through the audio
# resampler to 44.1 kHz mono: sox must find a rough frequency of 1000 +- 20 Hz
# and an RMS amplitude within 0.5 dB of sox's own conversion.
set -u
cli="$1"
. "$(dirname "$0")/../../../../support/ci_skip.sh"
command -v sox >/dev/null || kiv_cannot_run "sox is missing"
command -v python3 >/dev/null || kiv_cannot_run "python3 is missing"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_ROOT="$work/root"
sox -n -r 48000 -c 2 -b 16 "$work/s.wav" synth 5 sine 1000 2>/dev/null || { echo "FAIL sox could not make s.wav"; exit 1; }
sox "$work/s.wav" -r 44100 -c 1 "$work/ref.wav" 2>/dev/null || { echo "FAIL sox could not convert"; exit 1; }
"$cli" "$work/s.wav" "$work/out.wav" 44100 1 || { echo "FAIL resample_cli"; exit 1; }
stat_of() { sox "$1" -n stat 2>&1; }
out=$(stat_of "$work/out.wav")
ref=$(stat_of "$work/ref.wav")
echo "$out"
python3 - "$out" "$ref" <<'PY'
import math, re, sys
def field(text, name):
    m = re.search(r"^" + re.escape(name) + r":\s+(\S+)", text, re.M)
    if not m:
        sys.exit("FAIL no '%s' in sox stat" % name)
    return float(m.group(1))
out, ref = sys.argv[1], sys.argv[2]
freq = field(out, "Rough   frequency")
length = field(out, "Length (seconds)")
db = 20 * math.log10(field(out, "RMS     amplitude") / field(ref, "RMS     amplitude"))
print("rough frequency %.0f Hz, RMS %.3f dB against sox, length %.3f s" % (freq, db, length))
ok = abs(freq - 1000) <= 20 and abs(db) <= 0.5 and abs(length - 5.0) < 0.01
sys.exit(0 if ok else "FAIL")
PY
