#!/bin/sh
# Builds the web page input's fuzz target (URL forms, renderer parameters,
# embed pages) with clang-14, AddressSanitizer and UndefinedBehaviorSanitizer
# in the shared sanitizer build folder, seeds one URL of each form and runs
# it for a bounded time. Usage: run_webpage_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" webPageUri_fuzz
mkdir -p "$out/webpage_corpus" "$out/webpage_artifacts"
python3 - "$out/webpage_corpus" <<'PY'
import os, sys
folder = sys.argv[1]
urls = [
    "web://http://127.0.0.1/page.html", "web2://x=10&y=20&w=320&h=240&r=e&c=a%3D1%3Bb%3D2/http://h/",
    "web2://w=99999&h=-1", "html://h/a.swf?x=\"><script>", "web://file:///etc/passwd", "WEB://x",
    "web2://c=%25%32%35%ZZ/javascript:alert(1)", "web://caf\u00e9/\udcff",
]
for i, u in enumerate(urls):
    with open(os.path.join(folder, "url%02d" % i), "wb") as f:
        f.write(u.encode("utf-8", "surrogateescape"))
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/webPageUri_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=4096 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/webpage_artifacts/" "$out/webpage_corpus"
