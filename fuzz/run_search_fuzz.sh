#!/bin/sh
# Builds the search language's fuzz target (parse and compile) with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the sanitizer build
# folder that the satellite fuzz target uses too (the tests hold one lock on
# it), seeds one input of each form of the language and runs it for a
# bounded time. Usage: run_search_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" searchQuery_fuzz
mkdir -p "$out/search_corpus" "$out/search_artifacts"
# Seeds: the language's forms, one query each.
python3 - "$out/search_corpus" <<'PY'
import os, sys
folder = sys.argv[1]
queries = [
    "mediaType=audio", "title=foo artist=bar", "a=1 AND b=2 OR c=3", "(a=1 OR b=2) AND c=3",
    "mediaType = (audio , video)", "year>=1990 AND year<2000", "kivMediumId!=K1234567",
    "playlist=(P1 , P2)", "shareEmails=^x@y", "shareDates<2024 & shareAccessCounts>=2",
    "creationDate.year=2001", 'title="it\'s \\"quoted\\""', "virtualPath=^1/Music/a_b%",
    'tags="__kiv_wW_!!_INVALID_VALUE_!!_Ww_kiv__"', "artist=Bj\u00f6rk",
    "tags=rock AND tags=live", "width>12abc", "path=/home/me/x.mp3",
]
for i, q in enumerate(queries):
    with open(os.path.join(folder, "query%02d" % i), "wb") as f:
        f.write(q.encode("utf-8"))
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/searchQuery_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=9000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/search_artifacts/" "$out/search_corpus"
