#!/bin/bash
# The stream-server link tests against the in-process stand-ins, with a CA
# and a certificate for 127.0.0.1 made here. The login test runs again on a
# fixed port under a capture of lo: the client's bytes must be the opening
# 0xFF, TLS records only up to the plain u32 60, and the password nowhere.
# Arguments: the test program.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/ci_skip.sh"
program=$1
command -v openssl >/dev/null || kiv_cannot_run "openssl is not installed"
command -v tcpdump >/dev/null || kiv_cannot_run "tcpdump is not installed"
command -v python3 >/dev/null || kiv_cannot_run "python3 is not installed"
[ -n "${KIV_IN_NETNS:-}" ] || kiv_cannot_run "runs in a network namespace (through run_in_netns.sh)"
work=$(mktemp -d)
dump_pid=
cleanup() { [ -n "$dump_pid" ] && kill "$dump_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=kivtestca" \
  >/dev/null 2>&1 || kiv_cannot_run "openssl cannot make a CA"
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" >/dev/null 2>&1 &&
printf 'subjectAltName=IP:127.0.0.1\n' >server.ext &&
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile server.ext >/dev/null 2>&1 || kiv_cannot_run "openssl cannot sign a certificate"
export KIV_LINK_CA=$work/ca.pem KIV_LINK_CERT=$work/server.pem KIV_LINK_KEY=$work/server.key

"$program" --gtest_filter='StreamServerLinkTls.*' || exit 1

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
tcpdump -i lo --immediate-mode -U -s 0 -w link.pcap >tcpdump.log 2>&1 &
dump_pid=$!
for _ in $(seq 50); do grep -q "listening on" tcpdump.log && break; sleep 0.1; done
grep -q "listening on" tcpdump.log || kiv_cannot_run "tcpdump cannot capture on lo: $(cat tcpdump.log)"
KIV_LINK_PORT=$port "$program" --gtest_filter='StreamServerLinkTls.LogsIn*' || exit 1
sleep 0.5
kill -INT "$dump_pid"; wait "$dump_pid" 2>/dev/null; dump_pid=

python3 - "$port" link.pcap <<'PY' || exit 1
import struct, sys
port, path = int(sys.argv[1]), sys.argv[2]
data = open(path, "rb").read()
magic = struct.unpack("<I", data[:4])[0]
endian = "<" if magic in (0xa1b2c3d4, 0xa1b23c4d) else ">"
link_type = struct.unpack(endian + "I", data[20:24])[0]
offset, segments = 24, {}
while offset + 16 <= len(data):
    _, _, caplen, _ = struct.unpack(endian + "IIII", data[offset:offset + 16])
    frame = data[offset + 16:offset + 16 + caplen]
    offset += 16 + caplen
    ip = frame[14:] if link_type == 1 else frame[16:] if link_type == 113 else frame[4:]
    if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 6:
        continue
    tcp = ip[(ip[0] & 15) * 4:]
    destination = struct.unpack(">H", tcp[2:4])[0]
    sequence = struct.unpack(">I", tcp[4:8])[0]
    payload = tcp[(tcp[12] >> 4) * 4:]
    if destination == port and payload:
        segments[sequence] = payload
if not segments:
    sys.exit("no client bytes captured")
stream = b"".join(segments[s] for s in sorted(segments))
assert stream[0] == 0xFF, "the link does not open with 0xFF"
assert stream[1] == 0x16 and stream[6] == 0x01, "no TLS ClientHello after 0xFF"
i = 1
while i + 5 <= len(stream) and stream[i] in (0x14, 0x15, 0x16, 0x17) and stream[i + 1] == 3:
    i += 5 + struct.unpack(">H", stream[i + 3:i + 5])[0]
assert stream[i:i + 4] == struct.pack("<I", 60), "no plain u32 60 after the TLS records"
assert b"pa55-Secret-word" not in stream, "the password is visible on the wire"
print("capture: 0xFF, TLS ClientHello, %d bytes of TLS records, then plain packets; no password" % (i - 1))
PY
