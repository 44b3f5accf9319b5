#!/bin/sh
# Builds the channel scan's table parser fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder, seeds it with the PAT, PMT and SDT sections of an ffmpeg
# transport stream and with a NIT and a VCT, and runs it for a bounded time.
# Usage: run_tables_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS. Skips (77), or
# fails under CI, without clang-14.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" mpeg2Tables_fuzz
mkdir -p "$out/tables_corpus" "$out/tables_artifacts"
if command -v ffmpeg >/dev/null && command -v python3 >/dev/null; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=5 -t 1 -c:v mpeg2video \
    -metadata service_name=Seed -mpegts_service_id 17 -mpegts_transport_stream_id 1 -f mpegts "$out/tables_seed.ts"
  python3 - "$out/tables_seed.ts" "$out/tables_corpus" <<'PY'
import sys, zlib
data = open(sys.argv[1], 'rb').read()
seen = set()
for at in range(0, len(data) - 187, 188):
    p = data[at:at + 188]
    pid = (p[1] & 0x1F) << 8 | p[2]
    if p[0] != 0x47 or not p[1] & 0x40 or pid in seen or pid not in (0, 0x11, 0x1000):
        continue
    seen.add(pid)
    body = p[5 + p[4]:]
    length = 3 + ((body[1] & 0x0F) << 8 | body[2])
    open('%s/seed_%04x' % (sys.argv[2], pid), 'wb').write(body[:length])
def crc(b):
    c = 0xFFFFFFFF
    for x in b:
        c ^= x << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7 if c & 0x80000000 else c << 1) & 0xFFFFFFFF
    return c
def section(tid, ext, body):
    s = bytes([tid, 0xB0 | (len(body) + 9) >> 8, (len(body) + 9) & 0xFF, ext >> 8, ext & 0xFF, 0xC1, 0, 0]) + body
    return s + crc(s).to_bytes(4, 'big')
terrestrial = bytes([0x5A, 11]) + (50600000).to_bytes(4, 'big') + bytes([0x1F, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF])
name = b'Kiv Net'
nd = bytes([0x40, len(name)]) + name
ts = (1).to_bytes(2, 'big') + (8449).to_bytes(2, 'big') + (0xF000 | len(terrestrial)).to_bytes(2, 'big') + terrestrial
nit = (0xF000 | len(nd)).to_bytes(2, 'big') + nd + (0xF000 | len(ts)).to_bytes(2, 'big') + ts
open(sys.argv[2] + '/seed_nit', 'wb').write(section(0x40, 0x3001, nit))
short = b''.join(bytes([0, ord(c)]) for c in 'KIV-HD\0')
record = short + bytes([0xF0 | 7 >> 6, (7 & 0x3F) << 2, 1, 4]) + (177000000).to_bytes(4, 'big') + \
    (1).to_bytes(2, 'big') + (3).to_bytes(2, 'big') + bytes([0x0D, 0xC2, 0, 1, 0xFC, 0])
open(sys.argv[2] + '/seed_vct', 'wb').write(section(0xC8, 1, bytes([0, 1]) + record))
PY
fi
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/mpeg2Tables_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=4200 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/tables_artifacts/" "$out/tables_corpus"
