#!/usr/bin/env python3
"""Rude Browse bodies of one address, made on the fly and never stored:
CONNECTIONS connections at a time, each sending by turns a chunked Browse of
200 MB (chunks of 64 KiB) and a chunked Browse nested 100,000 levels deep
(chunks of 3000 bytes), as fast as the server takes them, until it answers
or closes; then the next one is opened.

  rude_bodies.py CONTROL_URL SOURCE_ADDRESS CONNECTIONS SECONDS

Runs for SECONDS, then prints one line per kind, "KIND: N sent, answers
STATUS=COUNT ..., most bytes sent B, slowest answer T s" (STATUS "none" for a
connection closed without an answer), and exits 0 (1 when not one
connection could be opened).
"""
import socket
import sys
import threading
import time
import urllib.parse

KINDS = ("chunked 200 MB", "nested 100000")


def body_of(kind):
    """The chunks of a kind, one at a time, and the last chunk."""
    if kind == KINDS[0]:
        chunk = b"%x\r\n%s\r\n" % (65536, b"x" * 65536)
        count = 200 * 1024 * 1024 // 65536
    else:
        chunk = b"%x\r\n%s\r\n" % (3000, b"<e>" * 1000)
        count = 100
    for _ in range(count):
        yield chunk
    yield b"0\r\n\r\n"


def one_request(target, path, source, kind):
    """Sends one rude request; (status or "none", bytes sent, seconds)."""
    began = time.monotonic()
    s = socket.create_connection(target, timeout=5, source_address=(source, 0))
    head = ("POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
            "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n"
            "Transfer-Encoding: chunked\r\n\r\n" % (path, target[0], target[1])).encode()
    sent = 0
    s.settimeout(1)
    try:
        s.sendall(head)
        sent += len(head)
        for piece in body_of(kind):
            if time.monotonic() > began + 30:
                break  # bounded in time as in count, should the server read on
            s.sendall(piece)
            sent += len(piece)
    except OSError:
        pass  # refused: the answer is still to be read
    status = "none"
    try:
        s.settimeout(5)
        answer = s.recv(64)
        if answer.startswith(b"HTTP/"):
            status = answer.split(b" ")[1].decode()
    except OSError:
        pass
    s.close()
    return status, sent, time.monotonic() - began


def main():
    parts = urllib.parse.urlsplit(sys.argv[1])
    source, count, seconds = sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    target = (parts.hostname, parts.port or 80)
    deadline = time.monotonic() + seconds
    lock = threading.Lock()
    results = {kind: {"sent": 0, "answers": {}, "most": 0, "slowest": 0.0} for kind in KINDS}
    opened = [0]

    def peer(n):
        turn = n
        while time.monotonic() < deadline:
            kind = KINDS[turn % 2]
            turn += 1
            try:
                status, sent, took = one_request(target, parts.path, source, kind)
            except OSError:
                time.sleep(0.1)
                continue
            with lock:
                opened[0] += 1
                r = results[kind]
                r["sent"] += 1
                r["answers"][status] = r["answers"].get(status, 0) + 1
                r["most"] = max(r["most"], sent)
                r["slowest"] = max(r["slowest"], took)

    threads = [threading.Thread(target=peer, args=(n,)) for n in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for kind in KINDS:
        r = results[kind]
        answers = " ".join("%s=%d" % item for item in sorted(r["answers"].items()))
        print("%s: %d sent, answers %s, most bytes sent %d, slowest answer %.2f s"
              % (kind, r["sent"], answers, r["most"], r["slowest"]))
    return 0 if opened[0] else 1


if __name__ == "__main__":
    sys.exit(main())
