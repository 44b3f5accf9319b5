#!/usr/bin/env python3
"""A player that asks N byte ranges of one URL at once, each on its own
connection, and compares every answer with the same bytes of a local copy.

  parallel_ranges.py URL FILE N

Prints "N asked: W whole 206, S 503, C closed without an answer, B other" and
exits 0 when every range came whole and byte-equal.
"""
import http.client
import os
import sys
import threading
import urllib.parse


def main():
    url, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(path, "rb") as f:
        data = f.read()
    parts = urllib.parse.urlsplit(url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    size = len(data)
    results = [None] * count
    start = threading.Barrier(count)

    def fetch(i):
        first = (i * 7919) % size
        last = min(size - 1, first + 4096 + (i * 131) % 65536)
        conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=60)
        try:
            start.wait(30)
            conn.request("GET", target, headers={"Range": "bytes=%d-%d" % (first, last)})
            answer = conn.getresponse()
            body = answer.read()
            if answer.status == 206 and body == data[first:last + 1]:
                results[i] = "whole"
            elif answer.status == 503:
                results[i] = "503"
            else:
                results[i] = "other %d/%d bytes" % (answer.status, len(body))
        except (http.client.RemoteDisconnected, ConnectionResetError, http.client.BadStatusLine):
            results[i] = "closed"
        except Exception as e:  # noqa: BLE001 - every other failure is counted, not raised
            results[i] = "other %s" % type(e).__name__
        finally:
            conn.close()

    threads = [threading.Thread(target=fetch, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    whole = results.count("whole")
    print("%d asked: %d whole 206, %d 503, %d closed without an answer, %d other%s" % (
        count, whole, results.count("503"), results.count("closed"),
        count - whole - results.count("503") - results.count("closed"),
        "".join(" [%s]" % r for r in sorted(set(results)) if r.startswith("other"))))
    return 0 if whole == count else 1


if __name__ == "__main__":
    sys.exit(main())
