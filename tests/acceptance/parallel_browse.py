#!/usr/bin/env python3
"""Many players of one address that browse at the same moment: each opens its
own connection and sends one Browse of the root, all released together.

  parallel_browse.py CONTROL_URL COUNT

Every request must be answered: 200 with a whole BrowseResponse, or 503 with
a Retry-After. Prints "N asked: A 200, B 503, C closed without an answer,
D other, slowest S s" and exits 0 when every one was answered so, 1 otherwise.
"""
import socket
import sys
import threading
import time
import urllib.parse

BODY = ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
        '<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>0</ObjectID>'
        '<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>'
        '<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>').encode()


def ask(parts, release):
    """One Browse on a connection of its own: its outcome."""
    request = ("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
               "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n"
               "Content-Length: %d\r\nConnection: close\r\n\r\n" % (parts.path, parts.netloc, len(BODY))).encode() + BODY
    release.wait()
    answer = b""
    try:
        with socket.create_connection((parts.hostname, parts.port or 80), timeout=60) as s:
            s.sendall(request)
            while True:
                data = s.recv(65536)
                if not data:
                    break
                answer += data
    except OSError:
        pass
    head = answer.split(b"\r\n\r\n", 1)[0].decode("latin-1").lower()
    if not answer:
        return "closed"
    if head.startswith("http/1.1 200") and b"</u:BrowseResponse>" in answer:
        return "200"
    if head.startswith("http/1.1 503") and "\r\nretry-after:" in head:
        return "503"
    return "other"


def main():
    parts = urllib.parse.urlsplit(sys.argv[1])
    count = int(sys.argv[2])
    outcomes = {"200": 0, "503": 0, "closed": 0, "other": 0}
    lock = threading.Lock()
    release = threading.Event()
    slowest = [0.0]
    released = [0.0]

    def player():
        outcome = ask(parts, release)
        took = time.monotonic() - released[0]
        with lock:
            outcomes[outcome] += 1
            slowest[0] = max(slowest[0], took)

    threads = [threading.Thread(target=player) for _ in range(count)]
    for t in threads:
        t.start()
    time.sleep(0.5)  # every thread waits at the release
    released[0] = time.monotonic()
    release.set()
    for t in threads:
        t.join()
    print("%d asked: %d 200, %d 503, %d closed without an answer, %d other, slowest %.2f s" % (
        count, outcomes["200"], outcomes["503"], outcomes["closed"], outcomes["other"], slowest[0]))
    return 0 if outcomes["closed"] == 0 and outcomes["other"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
