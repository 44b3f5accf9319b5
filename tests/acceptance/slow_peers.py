#!/usr/bin/env python3
"""Slow peers of one address: connections to a web server that send their
request head a line every half second and never finish it; each one the
server closes is opened again at once.

  slow_peers.py BASE_URL SOURCE_ADDRESS CONNECTIONS SECONDS

Runs for SECONDS, then prints "slow address: N dripping, O opened in all,
A answered 503, B answered otherwise, C closed without an answer, E open at
the end" and exits 0 (1 when not one connection could be opened).
"""
import selectors
import socket
import sys
import time
import urllib.parse


def main():
    parts = urllib.parse.urlsplit(sys.argv[1])
    source, count, seconds = sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    target = (parts.hostname, parts.port or 80)
    counts = {"opened": 0, "503": 0, "other": 0, "closed": 0}
    chosen = selectors.DefaultSelector()
    lines = {}

    def open_one():
        try:
            s = socket.create_connection(target, timeout=2, source_address=(source, 0))
        except OSError:
            return
        s.setblocking(False)
        counts["opened"] += 1
        lines[s] = 0
        chosen.register(s, selectors.EVENT_READ)
        drip(s)

    def drip(s):
        n = lines[s]
        line = "POST /ContentDirectory/control HTTP/1.1\r\n" if n == 0 else "X-Slow-%d: %s\r\n" % (n, "a" * 40)
        lines[s] = n + 1
        try:
            s.send(line.encode())
        except OSError:
            pass

    def ended(s):
        try:
            answer = s.recv(4096)
        except OSError:
            answer = b""
        if answer.startswith(b"HTTP/1.1 503"):
            counts["503"] += 1
        elif answer:
            counts["other"] += 1
        else:
            counts["closed"] += 1
        chosen.unregister(s)
        del lines[s]
        s.close()

    for _ in range(count):
        open_one()
    end = time.monotonic() + seconds
    next_drip = time.monotonic() + 0.5
    while time.monotonic() < end:
        for key, _ in chosen.select(timeout=max(0.0, min(next_drip, end) - time.monotonic())):
            ended(key.fileobj)
            open_one()
        if time.monotonic() >= next_drip:
            next_drip += 0.5
            for s in list(lines):
                drip(s)
        while len(lines) < count and time.monotonic() < end:
            before = len(lines)
            open_one()
            if len(lines) == before:
                break
    still = len(lines)
    for s in list(lines):
        s.close()
    print("slow address: %d dripping, %d opened in all, %d answered 503, %d answered otherwise, "
          "%d closed without an answer, %d open at the end" % (
              count, counts["opened"], counts["503"], counts["other"], counts["closed"], still))
    return 0 if counts["opened"] > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
