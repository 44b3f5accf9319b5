#!/bin/sh
# Builds the library-import fuzz target (the iTunes library and the channel
# list) with clang-14, AddressSanitizer and UndefinedBehaviorSanitizer in the
# sanitizer build folder that the satellite fuzz target uses too (the tests
# hold one lock on it), seeds it with a small library and list, and runs it
# for a bounded time. Usage: run_import_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is
# missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" libraryImport_fuzz
mkdir -p "$out/import_corpus" "$out/import_artifacts"
# A library with a track, a playlist before the tracks and an entity; a list
# with two rows.
printf '\000<?xml version="1.0"?>\n<!DOCTYPE plist [<!ENTITY e "x">]>\n<plist><dict><key>Playlists</key><array><dict><key>Name</key><string>P&e;</string><key>Playlist ID</key><integer>1</integer><key>Playlist Items</key><array><dict><key>Track ID</key><integer>7</integer></dict></array></dict></array><key>Tracks</key><dict><key>7</key><dict><key>Kind</key><string>MPEG audio file</string><key>Rating</key><integer>80</integer><key>Location</key><string>file://localhost/tmp/a%%C3%%A9.mp3</string></dict></dict></dict></plist>\n' \
  > "$out/import_corpus/library"
printf '\003<iTVListing><date>2024</date><resultset><row><field name="id">1</field><field name="path">http://s/1</field><field name="title">R'"'"'n</field><field name="country">FR</field><field name="mediaType">audio.web</field></row><row><field name="streamFormat">r</field></row></resultset></iTVListing>\n' \
  > "$out/import_corpus/channels"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/libraryImport_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=8192 -timeout=30 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/import_artifacts/" "$out/import_corpus"
