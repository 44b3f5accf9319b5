#!/bin/sh
# The bus refuses another local user: in a private network namespace a
# running vekdirectory serves this user's vekcall and closes the connection
# of the same client run as uid 65534 before any answer.
# usage: peer_uid_check.sh BIN_DIR
. "$(dirname "$0")/../../support/ci_skip.sh"
BIN=$1
command -v setpriv >/dev/null 2>&1 || kiv_cannot_run "setpriv is missing"
[ "$(id -u)" = 0 ] || kiv_cannot_run "only root can run a client as another uid"
ROOT=$(mktemp -d)
export KIV_ROOT=$ROOT/kiv HOME=$ROOT
fail() { echo "FAIL: $*"; kill $DIR 2>/dev/null; rm -rf "$ROOT"; exit 1; }
waitfor() { n=0; while ! eval "$1"; do n=$((n+1)); [ $n -gt 50 ] && return 1; sleep 0.1; done; }

"$BIN/vekdirectory" > "$ROOT/directory.out" 2>&1 &
DIR=$!
waitfor 'ss -Hltn | grep -q ":29831 "' || fail "the directory does not listen"

# This user: connected and answered (the directory refuses the unknown service).
"$BIN/vekcall" MainRegister NoSuchService > "$ROOT/mine.out" 2>&1
grep -q '^{"code":' "$ROOT/mine.out" || fail "this user was not served: $(cat "$ROOT/mine.out")"
echo "ok   this user's client is served"

# Another user, with a copy of the client it may run and a data root of its own.
# The other user may pass through this folder to its own.
chmod 711 "$ROOT"
mkdir -m 755 "$ROOT/other"
cp "$BIN/vekcall" "$BIN/libVek.so" "$ROOT/other/"
mkdir -m 777 "$ROOT/other/root"
setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$ROOT/other/root" KIV_ROOT="$ROOT/other/root" \
  LD_LIBRARY_PATH="$ROOT/other" "$ROOT/other/vekcall" MainRegister NoSuchService > "$ROOT/other.out" 2>&1
rc=$?
[ "$rc" = 1 ] && grep -q "no bus directory answers" "$ROOT/other.out" ||
  fail "uid 65534 was not refused (exit $rc): $(cat "$ROOT/other.out")"
echo "ok   uid 65534 is refused"
# Still serving its own user after the refusal.
"$BIN/vekcall" MainRegister NoSuchService > "$ROOT/again.out" 2>&1
grep -q '^{"code":' "$ROOT/again.out" || fail "this user was not served after a refusal"
kill $DIR
wait $DIR 2>/dev/null
rm -rf "$ROOT"
echo "peer uid check passed"
