#!/usr/bin/env python3
"""Impatient players: connections to stream URLs that ask a range (the start,
the middle, the end, or open-ended), read a random part of the answer and
drop the connection, half of them with a reset, several at once.

  impatient_players.py CONNECTIONS AT_ONCE URL [URL ...]

Prints "impatient players: N connections, A answered, D dropped with a reset"
and exits 0; exits 1 when no connection could be made at all.
"""
import random
import socket
import struct
import sys
import threading
import urllib.parse


def one(url, rng, counts, lock):
    parts = urllib.parse.urlsplit(url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    start = rng.choice(["0-", "0-99999", "500000-", "-2000", "%d-" % rng.randrange(0, 2000000)])
    try:
        s = socket.create_connection((parts.hostname, parts.port or 80), timeout=20)
    except OSError:
        with lock:
            counts["refused"] += 1
        return
    reset = rng.random() < 0.5
    try:
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nRange: bytes=%s\r\n\r\n" % (target, parts.netloc, start)).encode())
        # A part of what a transcoded stream makes in a second or two: the
        # engine streams about as fast as it plays.
        want = rng.randrange(0, 40000)
        got = 0
        while got <= want:
            data = s.recv(65536)
            if not data:
                break
            if got == 0:
                with lock:
                    counts["answered"] += 1
            got += len(data)
    except OSError:
        pass
    finally:
        if reset:
            # SO_LINGER with no time: the close sends a reset.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            with lock:
                counts["reset"] += 1
        s.close()


def main():
    total, at_once, urls = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    counts = {"answered": 0, "reset": 0, "refused": 0}
    lock = threading.Lock()
    jobs = list(range(total))
    jobs_lock = threading.Lock()

    def worker(seed):
        rng = random.Random(seed)
        while True:
            with jobs_lock:
                if not jobs:
                    return
                i = jobs.pop()
            one(urls[i % len(urls)], rng, counts, lock)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(at_once)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("impatient players: %d connections, %d answered, %d dropped with a reset, %d refused" % (
        total, counts["answered"], counts["reset"], counts["refused"]))
    return 0 if counts["answered"] > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
