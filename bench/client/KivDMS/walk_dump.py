#!/usr/bin/python3
"""A player's whole-tree walk of Kiv's media server, every answer kept:
the server found by GUPnP on INTERFACE, then a breadth-first walk in pages
of 200 (as dlna_rounds.py walks), repeated until two walks in a row give
the same tree (the first of them is a first visit of every container after
a start, the second is answered from what the server kept). Writes a JSON
object to OUT: "first" and "again", each a map from "OBJECTID@START" to
[NumberReturned, TotalMatches, Result].

  walk_dump.py INTERFACE OUT
"""
import json
import os
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dlna_rounds  # noqa: E402

DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
MAX_REQUESTS = 20000


def answer(body):
    values = {e.tag.split('}')[-1]: e.text or "" for e in ET.fromstring(body).iter()}
    return int(values.get("NumberReturned", "-1")), int(values.get("TotalMatches", "-1")), values.get("Result", "")


def walk(url):
    queue, seen, answers = ["0"], {"0"}, {}
    while queue and len(answers) < MAX_REQUESTS:
        oid, start = queue.pop(0), 0
        while len(answers) < MAX_REQUESTS:
            _, body = dlna_rounds.browse(url, oid, start)
            returned, total, result = answer(body)
            answers["%s@%d" % (oid, start)] = [returned, total, result]
            if returned > 0:
                for container in ET.fromstring(result).iter(DIDL + "container"):
                    cid = container.get("id")
                    if cid not in seen:
                        seen.add(cid)
                        queue.append(cid)
            start += returned
            if returned <= 0 or start >= total:
                break
    return answers


def shape(answers):
    return sorted((key, value[0], value[1]) for key, value in answers.items())


def main():
    interface, out = sys.argv[1], sys.argv[2]
    urls = dlna_rounds.find_servers(interface, ["Kiv"])
    if "Kiv" not in urls:
        sys.exit("no Kiv media server found")
    url = urllib.parse.urlsplit(urls["Kiv"])
    first = walk(url)
    for _ in range(30):
        again = walk(url)
        if shape(again) == shape(first):
            break
        first = again  # the library was still settling: that walk was no first visit's answer
        time.sleep(2)
    else:
        sys.exit("the tree kept changing")
    with open(out, "w") as f:
        json.dump({"first": first, "again": again}, f)
    print("%d answers per walk" % len(first))
    return 0


if __name__ == "__main__":
    sys.exit(main())
