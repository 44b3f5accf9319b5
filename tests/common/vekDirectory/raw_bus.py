#!/usr/bin/env python3
"""Raw bytes against a test satellite: usage PORT ID. Checks the ping
answers, an error reply followed by the keep-alive probe and a second
request, an unknown message type and the connection limit. Prints one line
per check and exits 1 when any fails."""
import socket
import struct
import subprocess
import sys
import time

HOST = '127.0.0.1'


def connect(port):
    s = socket.create_connection((HOST, port), timeout=3)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read(s, n):
    out = b''
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            break
        out += chunk
    return out


def bstr(text):
    units = text.encode('utf-16-be')
    return struct.pack('>I', len(units) // 2) + units


def request(service):
    return struct.pack('>H', 0) + bstr('raw') + bstr(service) + struct.pack('>H', 0)


failures = 0


def check(name, got, want):
    global failures
    ok = got == want
    failures += 0 if ok else 1
    print('%s %s: %s' % ('ok  ' if ok else 'FAIL', name, got.hex()))


def established(port):
    out = subprocess.run(['ss', '-Htn', 'state', 'established', '( sport = :%d )' % port],
                         capture_output=True, text=True).stdout
    return len([line for line in out.splitlines() if line.strip()])


def main():
    port, sat_id = int(sys.argv[1]), int(sys.argv[2])

    # The connection limit first, before the directory's pings add a connection of their own.
    held = []
    for _ in range(200 - established(port)):
        s = connect(port)
        s.sendall(struct.pack('>Hi', 1, sat_id))
        if len(read(s, 8)) != 8:
            break
        held.append(s)
    last = connect(port)
    last.sendall(struct.pack('>Hi', 1, sat_id))
    check('connection 201', read(last, 4), bytes.fromhex('80068001'))
    last.close()
    for s in held:
        s.close()
    time.sleep(0.2)  # their threads end once they see the close

    s = connect(port)
    s.sendall(struct.pack('>Hi', 1, sat_id))
    check('ping with its id', read(s, 8), bytes.fromhex('0000000000000001'))
    s.sendall(b'\xcc')
    check('probe', read(s, 1), b'\x33')
    s.sendall(struct.pack('>Hi', 1, sat_id + 1))
    check('ping with another id', read(s, 8), bytes.fromhex('0000000000000002'))
    s.close()

    s = connect(port)
    s.sendall(request('failHr'))
    check('request answered E_FAIL', read(s, 4), bytes.fromhex('80004005'))
    s.sendall(b'\xcc')
    check('probe after it', read(s, 1), b'\x33')
    s.sendall(request('echo'))
    check('second request', read(s, 10), bytes.fromhex('00000000000000000000'))
    s.close()

    s = connect(port)
    s.sendall(struct.pack('>H', 2))
    check('message type 2', read(s, 4), bytes.fromhex('80060001'))
    check('then closed', read(s, 1), b'')
    s.close()
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
