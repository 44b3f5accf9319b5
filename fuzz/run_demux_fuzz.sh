#!/bin/sh
# Builds the decoder core's byte-stream fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder (the tests hold one lock on it), seeds it with small generated
# media and runs it for a bounded time. Usage: run_demux_fuzz.sh SOURCE_DIR
# BUILD_DIR SECONDS. Skips (77), or fails under CI, when clang-14, its fuzzer
# runtime or ffmpeg is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
command -v ffmpeg >/dev/null || kiv_cannot_run "ffmpeg is missing"
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" demuxStream_fuzz
corpus="$out/demux_corpus"
mkdir -p "$corpus" "$out/demux_artifacts"
# Seeds: the first byte selects the format (index into the target's list).
seed() {
  index=$1; shift
  tmp="$corpus/.seed"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 \
    -f lavfi -i sine=duration=0.5 "$@" "$tmp.$index" || return 0
  { printf "\\$(printf '%03o' "$index")"; cat "$tmp.$index"; } > "$corpus/seed$index"
  rm -f "$tmp.$index"
}
[ -f "$corpus/seed0" ] || seed 0 -c:v mpeg2video -c:a mp2 -f mpegts
[ -f "$corpus/seed1" ] || seed 1 -vn -c:a libmp3lame -f mp3
[ -f "$corpus/seed2" ] || seed 2 -c:v mpeg4 -c:a libmp3lame -f matroska
[ -f "$corpus/seed3" ] || seed 3 -vn -c:a flac -f flac
[ -f "$corpus/seed5" ] || seed 5 -c:v mjpeg -c:a pcm_s16le -f avi
# Inputs that once found a fault are replayed on every run.
cp "$src"/fuzz/seeds/demux/* "$corpus"/
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/demuxStream_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=65536 -timeout=20 \
  -error_exitcode=1 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/demux_artifacts/" "$corpus"
