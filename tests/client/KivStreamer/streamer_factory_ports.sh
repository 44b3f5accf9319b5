#!/usr/bin/env bash
# The engine factory end to end with the test engine: six streams start, the
# seventh gets E_OUTOFMEMORY (0x8007000e), a start after one stop succeeds;
# after the shutdown no engine runs, the stream cache holds no file and is
# a folder of ours with mode 700.
# Arguments: the bin folder, the test engine's folder, the driver, ci_skip.sh.
set -euo pipefail
bin="$1" engines="$2" drive="$3"
. "$4"
[ -n "${KIV_IN_NETNS:-}" ] || kiv_cannot_run "runs in its own network namespace"
command -v pgrep >/dev/null || kiv_cannot_run "no pgrep program"

root="$(mktemp -d /tmp/kiv-factory-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root" TMPDIR="$root/tmp" KIV_TEST_ENGINE_PORT=0
unset XDG_RUNTIME_DIR
mkdir -m 0700 "$TMPDIR"
# An engine copy of this run only, so that pgrep sees no other test's engines.
mkdir -m 0755 "$root/engine"
cp "$engines/KivStreamerClient" "$root/engine/"
engine="$root/engine/KivStreamerClient"
"$bin/kivreg" set 'Software\Dorvane\Kiv\KivStreamer' KivStreamerClientPath --string "$engine"

"$bin/vekdirectory" > "$root/directory.out" 2>&1 &
pids+=($!)
sleep 0.5

timeout 90 "$drive" > "$root/drive.out" 2>&1 || { echo "driver failed"; cat "$root/drive.out"; exit 1; }
cat "$root/drive.out"
for n in 1 2 3 4 5 6; do
  grep -q "^start $n 0x0 port " "$root/drive.out" || { echo "start $n failed"; exit 1; }
done
grep -q "^start 1 0x0 port 30002$" "$root/drive.out" || { echo "the first stream is not on 30002"; exit 1; }
grep -q "^seventh 0x8007000e$" "$root/drive.out" || { echo "the seventh start was not refused"; exit 1; }
grep -q "^after stop 0x0$" "$root/drive.out" || { echo "no start after the stop"; exit 1; }
grep -q "^shut down$" "$root/drive.out" || { echo "no shutdown"; exit 1; }
cache="$(sed -n 's/^cache //p' "$root/drive.out")"
[ "$cache" = "$TMPDIR/kiv-$(id -u)/KivStreamCache/" ] || { echo "cache folder $cache"; exit 1; }

count="$(pgrep -f "^$engine\$" | grep -c . || true)"
[ "$count" = 0 ] || { echo "$count engines left"; pgrep -af KivStreamerClient; exit 1; }
[ -z "$(find "$cache" -type f)" ] || { echo "files left in the cache:"; find "$cache" -type f; exit 1; }
[ "$(stat -c '%a %U' "$cache")" = "700 $(id -un)" ] || { echo "cache folder: $(stat -c '%a %U' "$cache")"; exit 1; }
echo "factory ports ok"
