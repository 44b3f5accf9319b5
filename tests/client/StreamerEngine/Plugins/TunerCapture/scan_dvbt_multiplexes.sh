#!/usr/bin/env bash
# Scans a simulated DVB-T tuner whose two multiplexes ffmpeg writes, twice,
# and checks each scan's result against ffprobe's programs of the files: the
# same service ids and names, none twice.
# usage: scan_dvbt_multiplexes.sh CHANNEL_SCAN_TOOL
set -euo pipefail
source "$(dirname "$0")/../../../../support/ci_skip.sh"
tool=$1
for program in ffmpeg ffprobe python3; do
  command -v "$program" >/dev/null || kiv_cannot_run "$program is needed"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_ROOT="$work/root" HOME="$work/root"
mkdir -p "$work/mux" "$work/install" "$KIV_ROOT"
make_mux() { # file service-id tsid name
  ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 \
    -c:v mpeg2video -b:v 1M -c:a mp2 -metadata service_name="$4" -mpegts_service_id "$2" \
    -mpegts_transport_stream_id "$3" -mpegts_original_network_id 8449 -f mpegts "$work/mux/$1"
}
make_mux 506000.ts 101 4097 "Kiv One"
make_mux 514000.ts 202 4098 "Kiv Zwei Ü"
printf '506000/7/-1/-1/-1\n522000/7/-1/-1/-1\n514000/7/-1/-1/-1\n' > "$work/install/DVBTfrequencies_B7.txt"

"$tool" "$work/mux" "$work/install" > "$work/scanned.txt"
for f in "$work"/mux/*.ts; do
  ffprobe -v error -show_programs -of json "$f"
done > "$work/probed.json"

python3 - "$work/scanned.txt" "$work/probed.json" <<'PY'
import json, sys
rounds = {}
for line in open(sys.argv[1], encoding='utf-8'):
    r, sid, name = line.rstrip('\n').split('\t')
    rounds.setdefault(r, []).append((int(sid), name))
text = open(sys.argv[2], encoding='utf-8').read()
decoder, probed, at = json.JSONDecoder(), [], 0
while at < len(text):
    if text[at].isspace():
        at += 1
        continue
    doc, at = decoder.raw_decode(text, at)
    probed += [(p['program_num'], p['tags']['service_name']) for p in doc['programs']]
want = sorted(probed)
ok = len(want) == 2 and sorted(rounds) == ['1', '2']
for r in sorted(rounds):
    got = rounds[r]
    print('scan %s: %s' % (r, got))
    ok = ok and sorted(got) == want and len(set(got)) == len(got)
print('ffprobe: %s' % want)
sys.exit(0 if ok else 1)
PY
