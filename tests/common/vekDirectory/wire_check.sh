#!/bin/sh
# The bus seen from outside, in a private network namespace: a running
# vekdirectory with a test satellite, the raw-socket script, the
# announcements on the discovery group and the listening sockets.
# usage: wire_check.sh BIN_DIR TEST_PROGRAM RAW_SCRIPT
. "$(dirname "$0")/../../support/ci_skip.sh"
BIN=$1 TESTS=$2 SCRIPT=$3
for tool in socat ss python3; do
  command -v $tool >/dev/null 2>&1 || kiv_cannot_run "$tool is missing"
done
ROOT=$(mktemp -d)
export KIV_ROOT=$ROOT HOME=$ROOT
fail() { echo "FAIL: $*"; cat "$ROOT/group.txt" 2>/dev/null; kill $DIR $HELPER $LISTENER 2>/dev/null; rm -rf "$ROOT"; exit 1; }
waitfor() { n=0; while ! eval "$1"; do n=$((n+1)); [ $n -gt 50 ] && return 1; sleep 0.1; done; }

socat -u UDP4-RECV:1901,ip-add-membership=239.255.255.251:127.0.0.1,reuseaddr OPEN:"$ROOT/group.txt",creat,append &
LISTENER=$!
sleep 0.3
"$BIN/vekdirectory" > "$ROOT/directory.out" 2>&1 &
DIR=$!
waitfor 'ss -Hltn | grep -q ":29831 "' || fail "the directory does not listen"
waitfor 'grep -q "Port: 29831" "$ROOT/group.txt"' || fail "no NOTIFY at start"
echo "ok   NOTIFY with Port: 29831 at start"
ss -Hltn | awk '{print $4}' | grep -v '^127\.0\.0\.1:' && fail "a listening socket beyond 127.0.0.1"
[ "$(ss -Hltn | awk '{print $4}' | grep -c ':29831$')" = 1 ] || fail "29831 is not listed once"
echo "ok   ss -ltn: 127.0.0.1:29831 only"

KIV_WIRE_INFO=$ROOT/wire.info "$TESTS" --gtest_also_run_disabled_tests --gtest_filter='WireHelper.*' > "$ROOT/helper.out" 2>&1 &
HELPER=$!
waitfor '[ -f "$ROOT/wire.info" ]' || { cat "$ROOT/helper.out"; fail "the test satellite did not connect"; }
read PORT ID < "$ROOT/wire.info"
python3 "$SCRIPT" "$PORT" "$ID" || fail "raw-socket checks"

before=$(grep -c '^NOTIFY' "$ROOT/group.txt")
printf 'SEARCH 1.0\r\nServer: Kiv Vek Directory\r\n\r\n' | socat -u - UDP4-DATAGRAM:239.255.255.251:1901,ip-multicast-if=127.0.0.1
waitfor '[ "$(grep -c "^NOTIFY" "$ROOT/group.txt")" -gt "$before" ]' || fail "no NOTIFY after SEARCH"
echo "ok   NOTIFY after SEARCH"

rm -f "$ROOT/wire.info"
wait $HELPER || { cat "$ROOT/helper.out"; fail "the test satellite failed"; }
kill -TERM $DIR
wait $DIR || fail "vekdirectory exited with $?"
waitfor 'grep -q "^BYEBYE" "$ROOT/group.txt"' || fail "no BYEBYE after SIGTERM"
echo "ok   BYEBYE after SIGTERM"
kill $LISTENER 2>/dev/null

# A directory that cannot publish its port does not start, and says so in its exit status.
touch "$ROOT/file"
KIV_ROOT=$ROOT/file/root HOME=$ROOT timeout 20 "$BIN/vekdirectory" > /dev/null 2>&1
status=$?
[ $status -ne 0 ] && [ $status -ne 124 ] || fail "vekdirectory exited with $status without a registry store"
echo "ok   vekdirectory exits $status when it cannot start"
rm -rf "$ROOT"
exit 0
