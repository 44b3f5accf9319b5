#!/usr/bin/env python3
"""Counts Wake-on-LAN packets on 127.0.0.1: usage MAC RESULT READY SECONDS.
Listens on the seven UDP ports the sender uses, counts every 102-byte packet
made of six 0xFF bytes and MAC sixteen times, and after SECONDS writes one
line "port:count ... bad:n" to RESULT. READY is written once all ports are bound."""
import select
import socket
import sys
import time

PORTS = [7, 9, 2304, 5555, 12287, 32767, 65535]


def main():
    mac = bytes.fromhex(sys.argv[1])
    result, ready, seconds = sys.argv[2], sys.argv[3], float(sys.argv[4])
    expected = b'\xff' * 6 + mac * 16
    socks = {}
    for port in PORTS:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(('127.0.0.1', port))
        socks[s] = port
    counts = {port: 0 for port in PORTS}
    bad = 0
    with open(ready, 'w') as f:
        f.write('ready\n')
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        readable, _, _ = select.select(list(socks), [], [], left)
        for s in readable:
            data = s.recv(2048)
            if data == expected:
                counts[socks[s]] += 1
            else:
                bad += 1
    line = ' '.join('%d:%d' % (p, counts[p]) for p in PORTS) + ' bad:%d\n' % bad
    with open(result + '.tmp', 'w') as f:
        f.write(line)
    import os
    os.replace(result + '.tmp', result)


if __name__ == '__main__':
    main()
