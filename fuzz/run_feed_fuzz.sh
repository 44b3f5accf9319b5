#!/bin/sh
# Builds the encoder feed receiver's fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder, seeds a whole feed and runs it for a bounded time.
# Usage: run_feed_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" encoderFeed_fuzz
mkdir -p "$out/feed_corpus" "$out/feed_artifacts"
python3 - "$out/feed_corpus" <<'PY'
import os, struct, sys
folder = sys.argv[1]
def dgram(b):
    return struct.pack(">H", len(b)) + b
def setup(name):
    return b"\x00" * 36 + struct.pack(">H", len(name)) + name
def props(items):
    out = b"\x01" + b"\x00" * 25
    for name, value in items:
        if isinstance(value, int):
            out += struct.pack(">H", len(name)) + name + b"\x00" + struct.pack(">i", value)
        else:
            out += struct.pack(">H", len(name)) + name + b"\x02" + struct.pack(">I", len(value)) + value
    return out
def data(seq, stream, payload, length=None):
    head = bytearray(40)
    head[0] = 2
    head[2:6] = struct.pack(">I", length if length is not None else len(payload) + 40)
    head[6:10] = struct.pack(">I", seq)
    head[14:18] = struct.pack(">I", seq * 1000)
    head[18:22] = struct.pack(">I", seq * 3000)
    head[30:32] = struct.pack(">H", stream)
    return bytes(head) + payload
general = props([(b"SureStream", 1), (b"StreamNumber", -1), (b"StreamCount", 2), (b"Duration", 9000),
                 (b"StreamID", b"17"), (b"FileLength", b"123456")])
audio = props([(b"StreamNumber", 0), (b"MimeType", b"audio/AMR"), (b"Rtpmap", b"97 AMR/8000/1"),
               (b"Fmtp", b"97 octet-align=1"), (b"ASMRuleBook", b'a="1";')])
video = props([(b"StreamNumber", 1), (b"MimeType", b"video/x-pn-realvideo"), (b"Rtpmap", b"96 MP4V-ES/90000"),
               (b"OpaqueData", b"\x00\x01\x02"), (b"Seekable", b"0")])
feed = [setup(b"17.3gp"), general, general, general, audio, video,
        data(0, 0, b"a" * 100), data(0, 1, b"v" * 300), data(1, 1, b"x" * 200, 0xF000), data(1, 1, b"y" * 50),
        b"\x08\x00\x00\x00\x00\x00"]
with open(os.path.join(folder, "feed"), "wb") as f:
    f.write(b"".join(dgram(d) for d in feed))
with open(os.path.join(folder, "bad"), "wb") as f:
    f.write(dgram(setup(b"1.3gp")) + dgram(props([(b"Title", b"t")])[:-1]) + dgram(b"\x02" * 39) + dgram(b""))
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/encoderFeed_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=70000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/feed_artifacts/" "$out/feed_corpus"
