#!/bin/bash
# Real players on fed streams: the server tool is fed by ffmpeg RTP runs (one
# stream each), curl shows the OPTIONS answer, and ffmpeg plays each stream
# interleaved on TCP and through the HTTP tunnel, decoding at the
# fed frame rate until the server's BYE ends it; a small RealMedia client
# takes a third feed in RDT over UDP and checks the RTT answer and the
# stream-end packets. Runs in a network namespace of its own.
# Usage: rtsp_players.sh RTSP_FEED_SERVER [SECONDS]
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
tool=$1
seconds=${2:-6}
rate=15
for t in ffmpeg curl timeout python3; do
  command -v "$t" >/dev/null 2>&1 || kiv_cannot_run "$t not found"
done
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
port=22954
"$tool" $port 5004 x.sdp 3gp,3gp,rm,3gp > server.log 2>&1 &
for _ in $(seq 50); do grep -q listening server.log && break; sleep 0.1; done
grep -q "listening on $port" server.log || { echo "server did not start"; cat server.log; exit 1; }
fail=0

# OPTIONS, as curl shows it (-X names the RTSP request).
curl -sv --max-time 5 -X OPTIONS "rtsp://127.0.0.1:$port/" > /dev/null 2> curl.txt
got=$(grep '^< ' curl.txt | tr -d '\r' | sed -E 's/^< (Date): .*/< \1: <date>/; s/^< Session: [0-9]+-[0-9]+;timeout=80/< Session: <id>;timeout=80/')
expected='< RTSP/1.0 200 OK
< CSeq: 1
< Date: <date>
< Session: <id>;timeout=80
< Server: Helix DNA Server Version 10.1.1.67 (win32)
< Public: OPTIONS, DESCRIBE, ANNOUNCE, PAUSE, PLAY, SETUP, GET_PARAMETER, SET_PARAMETER, TEARDOWN
< StatsMask: 3
< '
if [ "$got" != "$expected" ]; then
  echo "OPTIONS answer differs:"; cat curl.txt; fail=1
fi

play() { # feed number, transport, extra player options...
  local n=$1 transport=$2
  shift 2
  rm -f x.sdp
  ffmpeg -nostdin -v error -re -f lavfi -i testsrc=size=176x144:rate=$rate -t "$seconds" -c:v mpeg4 -g 15 \
    -f rtp rtp://127.0.0.1:5004 -sdp_file x.sdp > "sender$n.log" 2>&1 &
  local sender=$!
  for _ in $(seq 50); do grep -q "feed $n.3gp" server.log && break; sleep 0.1; done
  timeout $((seconds + 20)) ffmpeg -nostdin -rtsp_transport "$transport" "$@" \
    -i "rtsp://127.0.0.1:$port/$n.3gp" -t $((seconds + 10)) -f null - > "player$n.log" 2>&1
  local rc=$?
  wait "$sender"
  local frames
  frames=$(tr '\r' '\n' < "player$n.log" | grep -oE 'frame= *[0-9]+' | tail -n1 | grep -oE '[0-9]+')
  frames=${frames:-0}
  local least=$((seconds * rate * 3 / 4)) most=$((seconds * rate + rate))
  echo "$transport: exit $rc, $frames frames (fed $((seconds * rate)))"
  if [ $rc -ne 0 ] || [ "$frames" -lt $least ] || [ "$frames" -gt $most ] ||
     grep -qiE 'error while decoding|corrupt|concealing|Invalid data' "player$n.log"; then
    echo "--- $transport player"; tail -n 30 "player$n.log"; fail=1
  fi
}

play 1 tcp
play 2 http -user_agent 'QuickTime/7.6'

# RDT over UDP: DESCRIBE, SETUP, PLAY, one RTT request, then the data until
# the feed's end brings the stream-end packets (both streams, twice).
rm -f x.sdp
ffmpeg -nostdin -v error -re -f lavfi -i testsrc=size=176x144:rate=$rate -t 2 -c:v mpeg4 -g 15 \
  -f rtp rtp://127.0.0.1:5004 -sdp_file x.sdp > sender3.log 2>&1 &
sender=$!
for _ in $(seq 50); do grep -q "feed 3.rm" server.log && break; sleep 0.1; done
timeout 40 python3 - "$port" <<'PY' || fail=1
import re, socket, sys, time
port = int(sys.argv[1])
url = "rtsp://127.0.0.1:%d/3.rm" % port
rtsp = socket.create_connection(("127.0.0.1", port), timeout=15)
def ask(text):
    rtsp.sendall(text.encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += rtsp.recv(65536)
    head, _, body = data.partition(b"\r\n\r\n")
    m = re.search(rb"Content-length: (\d+)", head, re.I)
    while m and len(body) < int(m.group(1)):
        body += rtsp.recv(65536)
    return head.decode()
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 0))
mine = udp.getsockname()[1]
assert ask("DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % url).startswith("RTSP/1.0 200 OK")
setup = ask("SETUP %s/streamid=0 RTSP/1.0\r\nCSeq: 2\r\nTransport: x-real-rdt/udp;client_port=%d\r\n\r\n" % (url, mine))
m = re.search(r"server_port=(\d+)", setup)
assert m, setup
udp.connect(("127.0.0.1", int(m.group(1))))
assert ask("PLAY %s RTSP/1.0\r\nCSeq: 3\r\n\r\n" % url).startswith("RTSP/1.0 200 OK")
udp.send(b"\x00\xff\x03")
udp.settimeout(0.5)
rtt, ends, data = None, [], 0
deadline = time.time() + 30
while time.time() < deadline and len(ends) < 4:
    try:
        d = udp.recv(65536)
    except socket.timeout:
        continue
    if d[1:3] == b"\xff\x04":
        rtt = d
    elif d[1:3] == b"\xff\x06":
        ends.append(d)
    else:
        data += 1
streams = [(e[0] >> 2) & 0x1F for e in ends]
print("RDT: RTT answer %s bytes, %d data packets, stream ends %s" % (len(rtt) if rtt else None, data, streams))
ok = rtt is not None and len(rtt) == 11 and data > 0 and streams == [0, 1, 0, 1] and all(len(e) == 11 for e in ends)
sys.exit(0 if ok else 1)
PY
wait "$sender"

# RTP over UDP: ffmpeg's SETUP names "RTP/AVP/UDP;client_port=...;mode=play"
# (no "unicast", its CSeq after the Transport line).
play 4 udp

[ $fail -eq 0 ] || { echo "--- server"; tail -n 20 server.log; }
exit $fail
