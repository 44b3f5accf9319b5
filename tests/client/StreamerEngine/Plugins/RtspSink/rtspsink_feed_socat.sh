#!/usr/bin/env bash
# The plug-in's feed as a receiver sees it: socat takes the datagrams on a
# loopback port, xxd turns them into hexadecimal, and the layout is checked:
# the setup datagram (kind 0, name length at offset 36, "17.3gp"), three
# identical general property lists, the stream lists, and two end-of-stream
# datagrams at the end.
set -euo pipefail
. "$(dirname "$0")/../../../../support/ci_skip.sh"
cli="$1"
module="$2"
for tool in socat xxd python3; do
  command -v "$tool" >/dev/null || kiv_cannot_run "$tool is missing"
done
work="$(mktemp -d)"
socat_pid=""
trap '[ -z "$socat_pid" ] || kill "$socat_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
port="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
socat -u "UDP-RECV:$port,bind=127.0.0.1" - > "$work/feed.bin" &
socat_pid=$!
for _ in $(seq 1 50); do
  if ss -Hlun "sport = :$port" 2>/dev/null | grep -q .; then break; fi
  sleep 0.1
done
KIV_ROOT="$work" HOME="$work" "$cli" "$module" "$port"
sleep 0.5
kill "$socat_pid" 2>/dev/null || true
wait "$socat_pid" 2>/dev/null || true
xxd -p "$work/feed.bin" > "$work/feed.hex"
python3 - "$work/feed.hex" <<'PY'
import sys
data = bytes.fromhex(open(sys.argv[1]).read().replace("\n", ""))
def fail(why):
    print("feed check failed:", why); sys.exit(1)
if len(data) < 44 or data[0] != 0: fail("no setup datagram first")
n = int.from_bytes(data[36:38], "big")
if data[38:38 + n] != b"17.3gp": fail("stream name %r" % data[38:38 + n])
rest = data[38 + n:]
if rest[:1] != b"\x01": fail("no property list after the setup")
# The general list's length is where the same bytes start again.
for size in range(27, len(rest) // 3 + 1):
    if rest[:size] == rest[size:2 * size] == rest[2 * size:3 * size] and rest[3 * size:3 * size + 1] == b"\x01":
        break
else:
    fail("no three identical general lists")
if b"StreamNumber\x00\xff\xff\xff\xff" not in rest[:size]: fail("general StreamNumber is not -1")
if b"MP4A-LATM" not in rest or b"MP4V-ES" not in rest: fail("codecs not announced")
if not data.endswith(bytes([8, 0, 0, 0, 0, 0]) * 2): fail("no two end-of-stream datagrams at the end")
print("feed ok: %d bytes, general list %d bytes" % (len(data), size))
PY
