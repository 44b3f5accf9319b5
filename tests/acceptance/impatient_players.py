#!/usr/bin/env python3
"""Impatient players: connections to stream URLs that ask a range (the start,
the middle, the end, or open-ended), read a random part of the answer and
drop the connection, half of them with a reset, several at once.

  impatient_players.py CONNECTIONS AT_ONCE URL [URL ...]

Every connection must be answered within the socket's time limit: the
stream (a 2xx head and body bytes), or an HTTP error with its reason. One
that hangs, is closed without an answer, or gets a 2xx head and then no
body counts against the server. Prints, per URL and in all, the counts
"N connections, A answered (S streams, E errors [codes]; the slowest head
after T s), H hung, U closed unanswered, Z empty bodies, D dropped with a
reset, F refused" and exits 0 when every connection was answered; 1
otherwise.
"""
import random
import socket
import struct
import sys
import threading
import time
import urllib.parse

# The longest wait for an answer's next bytes, a transcoded stream's start included.
ANSWER_WAIT_S = 20


def one(url, rng, counts, lock):
    parts = urllib.parse.urlsplit(url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    start = rng.choice(["0-", "0-99999", "500000-", "-2000", "%d-" % rng.randrange(0, 2000000)])

    def count(key, detail=None):
        with lock:
            counts[key] += 1
            if detail is not None:
                counts["codes"][detail] = counts["codes"].get(detail, 0) + 1

    began = time.monotonic()
    try:
        s = socket.create_connection((parts.hostname, parts.port or 80), timeout=ANSWER_WAIT_S)
    except OSError:
        count("refused")
        return
    reset = rng.random() < 0.5
    received = b""
    head = None
    body = 0
    length = None
    outcome = None
    try:
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nRange: bytes=%s\r\n\r\n" % (target, parts.netloc, start)).encode())
        # A part of what a transcoded stream makes in a second or two: the
        # engine streams about as fast as it plays.
        want = rng.randrange(0, 40000)
        # The answer's body ends at its announced length: the connection
        # stays open for a next request then, and nothing more comes.
        while head is None or (body <= want and (length is None or body < length)):
            data = s.recv(65536)
            if not data:
                break
            if head is None:
                received += data
                end = received.find(b"\r\n\r\n")
                if end < 0:
                    continue
                head = received[:end].decode("latin-1")
                body = len(received) - end - 4
                with lock:
                    counts["slowest"] = max(counts["slowest"], time.monotonic() - began)
                for line in head.split("\r\n")[1:]:
                    name, _, value = line.partition(":")
                    if name.strip().lower() == "content-length" and value.strip().isdigit():
                        length = int(value.strip())
            else:
                body += len(data)
    except socket.timeout:
        outcome = "hung"
    except OSError:
        pass
    finally:
        if reset:
            # SO_LINGER with no time: the close sends a reset.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            count("reset")
        s.close()
    if head is None:
        count(outcome or "unanswered")
        return
    status = head.split("\r\n", 1)[0].split(" ", 2)
    code = status[1] if len(status) > 1 else "?"
    count("answered")
    if code.startswith("2"):
        if body == 0 and length != 0:
            count("empty")
        else:
            count("streams")
    else:
        count("errors", head.split("\r\n", 1)[0].split(" ", 1)[-1])


def new_counts():
    return {"answered": 0, "streams": 0, "errors": 0, "hung": 0, "unanswered": 0, "empty": 0, "reset": 0,
            "refused": 0, "slowest": 0.0, "codes": {}}


def describe(total, c):
    codes = ", ".join("%s: %d" % (k, v) for k, v in sorted(c["codes"].items()))
    return ("%d connections, %d answered (%d streams, %d errors%s; the slowest head after %.1f s), %d hung, "
            "%d closed unanswered, %d empty bodies, %d dropped with a reset, %d refused" % (
                total, c["answered"], c["streams"], c["errors"], " [%s]" % codes if codes else "", c["slowest"],
                c["hung"], c["unanswered"], c["empty"], c["reset"], c["refused"]))


def main():
    total, at_once, urls = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    per_url = {url: new_counts() for url in urls}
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
            url = urls[i % len(urls)]
            one(url, rng, per_url[url], lock)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(at_once)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    whole = new_counts()
    for url in urls:
        for key, value in per_url[url].items():
            if key == "codes":
                for code, n in value.items():
                    whole["codes"][code] = whole["codes"].get(code, 0) + n
            elif key == "slowest":
                whole[key] = max(whole[key], value)
            else:
                whole[key] += value
    made = {url: sum(1 for i in range(total) if urls[i % len(urls)] == url) for url in urls}
    for url in urls:
        print("  %s: %s" % (url, describe(made[url], per_url[url])))
    print("impatient players: %s" % describe(total, whole))
    bad = whole["hung"] + whole["unanswered"] + whole["empty"]
    return 0 if whole["answered"] > 0 and bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
