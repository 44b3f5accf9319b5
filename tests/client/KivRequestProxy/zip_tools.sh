#!/bin/sh
# Zips of the request proxy as unzip, zipinfo and Python's zipfile see them:
# entry names from the topmost shared folder with the UTF-8 flag, a stored
# zip over 4 GiB (zip64) that tests whole, and GetFile of /etc/passwd refused.
# Usage (in a private network namespace): zip_tools.sh <zip tool>
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
for command in unzip zipinfo python3 truncate; do
  command -v "$command" >/dev/null 2>&1 || kiv_cannot_run "$command is not installed"
done
tool=$1
KIV_ROOT=$(mktemp -d) || exit 1
HOME=$KIV_ROOT
export KIV_ROOT HOME
trap 'rm -rf "$KIV_ROOT"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
lib=$KIV_ROOT/library
mkdir -p "$lib/Music/A" "$lib/Music/B" "$lib/Big"
echo one > "$lib/Music/A/1.mp3"
echo two > "$lib/Music/A/2.mp3"
echo three > "$lib/Music/B/2.mp3"
echo four > "$lib/Music/B/Ünïcode.mp3"

out=$("$tool" "$lib" zip "$lib/Music/A/1.mp3" "$lib/Music/A/2.mp3" \
                     zip "$lib/Music/A/1.mp3" "$lib/Music/B/2.mp3" "$lib/Music/B/Ünïcode.mp3" \
                     get /etc/passwd) || fail "the tool failed: $out"
first=$(echo "$out" | sed -n 's/^zip //p' | sed -n 1p)
second=$(echo "$out" | sed -n 's/^zip //p' | sed -n 2p)
[ -f "$first" ] && [ -f "$second" ] || fail "no zips: $out"
echo "$out" | grep -qx 'get 403' || fail "GetFile of /etc/passwd: $out"
for zip in "$first" "$second"; do
  unzip -tq "$zip" || fail "unzip -t $zip"
done
[ "$(zipinfo -1 "$first" | tr '\n' ' ')" = "A/1.mp3 A/2.mp3 " ] || fail "names: $(zipinfo -1 "$first")"
[ "$(zipinfo -1 "$second" | tr '\n' ' ')" = "Music/A/1.mp3 Music/B/2.mp3 Music/B/Ünïcode.mp3 " ] \
  || fail "names: $(zipinfo -1 "$second")"
python3 - "$first" "$second" <<'PY' || fail "UTF-8 flags"
import sys, zipfile
for path in sys.argv[1:]:
    for info in zipfile.ZipFile(path).infolist():
        assert info.flag_bits & 0x800, (path, info.filename)
        assert info.compress_type == zipfile.ZIP_STORED, (path, info.filename)
PY
rm -f "$first" "$second"

# Over 4 GiB: a sparse file bigger than 4 GiB and one after it (stored).
truncate -s 4400M "$lib/Big/sparse.bin"
echo small > "$lib/Big/small.txt"
out=$("$tool" "$lib" zip "$lib/Big/sparse.bin" "$lib/Big/small.txt") || fail "the tool failed: $out"
big=$(echo "$out" | sed -n 's/^zip //p')
[ -f "$big" ] || fail "no big zip: $out"
trap 'rm -rf "$KIV_ROOT" "$big"' EXIT
[ "$(stat -c %s "$big")" -gt 4294967296 ] || fail "the big zip is only $(stat -c %s "$big") bytes"
python3 -c 'import zipfile,sys; assert zipfile.ZipFile(sys.argv[1]).testzip() is None' "$big" || fail "testzip"
unzip -l "$big" | grep -q 'Big/small.txt' || fail "unzip -l: $(unzip -l "$big")"
echo "zip tools: ok"
