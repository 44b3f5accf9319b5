#!/usr/bin/python3
"""The player's side of real_compare.sh: Kiv's media server against its
peers on tree (a), every server found by GNOME's UPnP stack (GUPnP) and
every answer parsed by the same parser (the SOAP envelope by ElementTree,
the DIDL-Lite by GUPnP-AV).

  dlna_rounds.py INTERFACE ROUNDS FORGET NAME=PID...

NAME=PID: a server by friendly name ("Kiv" stands for Kiv's own "Kiv: ..."
name) and the pid at the top of its process tree, whose CPU is read from
/proc. FORGET: a command run before each of Kiv's rounds that writes to
the library, so that Kiv's kept listings go and its first visit is one.
Waits until each server lists a container of 1,200 pictures and one of
1,000 (a walk that no longer changes), then runs ROUNDS rounds, the
servers' order turning from round to round. Each server's round:
  - the 1,200-picture container in pages of 200, first visit and repeated,
    and the first page of the first visit alone;
  - the 1,000-picture folder in pages of 200, first visit and repeated;
    each page a Browse over a connection of its own, as GUPnP sends them,
    timed to the answer's last byte ("read") and to its DIDL-Lite parsed
    ("parsed");
  - a breadth-first walk of the whole tree, pages of 200, every answer
    parsed: its time, requests and time per request, and the part of it
    spent waiting for answers (to each answer's last byte); the rest is
    the player's own parsing;
  - the server's CPU over the round, and over the walk per request.
KIV_BENCH_PHOTOS and KIV_BENCH_FOLDER give other sizes of the two
containers (tree (b): 3,000 pictures, a folder of 1,000).
Prints each round, then per figure both medians and the median of the
per-round ratios Kiv/peer with its range.
"""
import http.client
import os
import subprocess
import sys
import time
import urllib.parse
import warnings
import xml.etree.ElementTree as ET

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GUPnP, GUPnPAV  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import proctree  # noqa: E402
import rounds as summary  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)  # GUPnP.Context.new says what is meant

MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1"
CONTENT_DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1"
PAGE = 200
PHOTOS = int(os.environ.get("KIV_BENCH_PHOTOS", "1200"))
FOLDER = int(os.environ.get("KIV_BENCH_FOLDER", "1000"))
MAX_CONTAINERS = 5000
MAX_REQUESTS = 20000
SOAP = ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse '
        'xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>%s</ObjectID>'
        '<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>%d</StartingIndex>'
        '<RequestedCount>%d</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>')
HEADERS = {"Content-Type": 'text/xml; charset="utf-8"',
           "SOAPACTION": '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'}


def new_context(interface, attempts=5):
    """A UPnP context on interface. The port it gets for one address can be
    held on the same address by a connection of the last tree's walk that is
    still closing ("Address already in use"): another try takes another."""
    for attempt in range(attempts):
        try:
            return GUPnP.Context.new(interface, 0)
        except GLib.Error:
            if attempt == attempts - 1:
                raise
            time.sleep(0.2)


def find_servers(interface, names, seconds=120):
    """Control URL of each named server's ContentDirectory."""
    context = new_context(interface)
    point = GUPnP.ControlPoint.new(context, MEDIA_SERVER)
    found, loop = {}, GLib.MainLoop()

    def available(_point, device):
        name = device.get_friendly_name() or ""
        key = "Kiv" if name.startswith("Kiv:") else name
        service = device.get_service(CONTENT_DIRECTORY)
        if key in names and key not in found and service:
            found[key] = service.get_control_url()
        if len(found) == len(names):
            loop.quit()

    point.connect("device-proxy-available", available)
    point.set_active(True)
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()
    return found


def browse(url, oid, start):
    """One page, on a connection of its own: (seconds to the last byte, body)."""
    began = time.perf_counter()
    connection = http.client.HTTPConnection(url.hostname, url.port or 80, timeout=60)
    connection.request("POST", url.path or "/", (SOAP % (oid, start, PAGE)).encode(), HEADERS)
    response = connection.getresponse()
    body = response.read()
    spent = time.perf_counter() - began
    connection.close()
    if response.status != 200:
        raise RuntimeError("Browse %s at %d answered %d" % (oid, start, response.status))
    return spent, body


def parse(body):
    """(containers as ids, items, NumberReturned, TotalMatches) of an answer."""
    values = {e.tag.split('}')[-1]: e.text or "" for e in ET.fromstring(body).iter()}
    returned, total = int(values.get("NumberReturned", "-1")), int(values.get("TotalMatches", "-1"))
    containers, items = [], [0]
    if returned > 0:
        parser = GUPnPAV.DIDLLiteParser()
        parser.connect("container-available", lambda _p, c: containers.append(c.get_id()))
        parser.connect("item-available", lambda _p, _i: items.__setitem__(0, items[0] + 1))
        if not parser.parse_didl(values.get("Result", "")):
            raise RuntimeError("a DIDL-Lite answer does not parse")
    if len(containers) + items[0] != returned:
        raise RuntimeError("NumberReturned %d, DIDL-Lite holds %d" % (returned, len(containers) + items[0]))
    return containers, items[0], returned, total


def listing(url, oid, expected):
    """(ms read, ms parsed, ms of the first page read) of a container's pages of 200."""
    read = parsed = first = 0.0
    for start in range(0, expected, PAGE):
        spent, body = browse(url, oid, start)
        began = time.perf_counter()
        _, items, returned, total = parse(body)
        parsed += spent + time.perf_counter() - began
        read += spent
        if start == 0:
            first = spent
        if total != expected or items != min(PAGE, expected - start):
            raise RuntimeError("%s at %d: %d items of %d" % (oid, start, items, total))
    return read * 1000, parsed * 1000, first * 1000


def walk(url):
    """The whole tree breadth first: (ms, requests, containers, items, {id: (total, items)},
    ms of it spent waiting for the answers)."""
    began = time.perf_counter()
    queue, seen, shape, requests, items, read = ["0"], {"0"}, {}, 0, 0, 0.0
    while queue and requests < MAX_REQUESTS:
        oid, start, held = queue.pop(0), 0, 0
        while requests < MAX_REQUESTS:
            spent, body = browse(url, oid, start)
            read += spent
            requests += 1
            containers, count, returned, total = parse(body)
            held += count
            for cid in containers:
                if cid not in seen and len(seen) < MAX_CONTAINERS:
                    seen.add(cid)
                    queue.append(cid)
            start += returned
            if returned == 0 or start >= total:
                break
        shape[oid] = (total, held)
        items += held
    return (time.perf_counter() - began) * 1000, requests, len(seen), items, shape, read * 1000


def first_with(shape, items):
    """The first container (breadth first) that holds exactly ITEMS items and nothing else."""
    return next((oid for oid, (total, held) in shape.items() if total == items and held == items), None)


def settle(url, limit=900):
    """Walks until the tree holds both containers and a walk changes nothing."""
    deadline, last = time.time() + limit, None
    while time.time() < deadline:
        try:
            _, requests, containers, items, shape, _ = walk(url)
        except (OSError, RuntimeError, ET.ParseError, http.client.HTTPException):
            shape = None
        if shape and first_with(shape, PHOTOS) and first_with(shape, FOLDER) and (containers, items) == last:
            return first_with(shape, PHOTOS), first_with(shape, FOLDER), requests, containers, items
        last = (containers, items) if shape else None
        time.sleep(2)
    sys.exit("%s: no settled tree with containers of %d and %d pictures" % (url.geturl(), PHOTOS, FOLDER))


FIGURES = (("photos first, read", "ms"), ("photos first, parsed", "ms"), ("photos first page, read", "ms"),
           ("photos repeated, read", "ms"), ("photos repeated, parsed", "ms"),
           ("folder first, read", "ms"), ("folder first, parsed", "ms"),
           ("folder repeated, read", "ms"), ("folder repeated, parsed", "ms"),
           ("walk", "ms"), ("walk requests", "requests"), ("walk per request", "ms"),
           ("walk, answers read", "ms"), ("walk, answer read per request", "ms"),
           ("walk, server CPU per request", "ms"), ("CPU of the round", "s"))
GOALS = {"photos first, read": "<= 1.0", "photos first, parsed": "<= 1.0", "photos first page, read": "<= 2.0",
         "photos repeated, read": "<= 0.5", "folder first, read": "<= 1.0", "folder repeated, read": "<= 0.5",
         "walk, answer read per request": "<= 1.5", "walk, server CPU per request": "<= 1.5"}


def server_round(name, url, pid, photos, folder, forget):
    if name == "Kiv":
        subprocess.run(forget, shell=True, stdout=subprocess.DEVNULL, check=True)
    time.sleep(0.5)  # the write's notice reaches the media server; every server rests alike
    cpu = proctree.cpu(pid)
    first, again = listing(url, photos, PHOTOS), listing(url, photos, PHOTOS)
    row = [first[0], first[1], first[2], again[0], again[1]]
    first, again = listing(url, folder, FOLDER), listing(url, folder, FOLDER)
    row += [first[0], first[1], again[0], again[1]]
    before = proctree.cpu(pid)
    ms, requests, _, _, _, read = walk(url)
    walked = proctree.cpu(pid) - before
    row += [ms, requests, ms / requests, read, read / requests, walked * 1000 / requests, proctree.cpu(pid) - cpu]
    return dict(zip((f for f, _ in FIGURES), row))


def main():
    interface, count, forget = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    pids = dict(arg.split("=", 1) for arg in sys.argv[4:])
    names = list(pids)
    urls = find_servers(interface, names)
    if len(urls) != len(names):
        sys.exit("found only %s of %s" % (sorted(urls), names))
    urls = {name: urllib.parse.urlsplit(urls[name]) for name in names}
    ids = {}
    for name in names:
        photos, folder, requests, containers, items = settle(urls[name])
        ids[name] = (photos, folder)
        print("%s: photos %s, folder %s; tree of %d containers, %d items, %d requests in pages of %d"
              % (name, photos, folder, containers, items, requests, PAGE), flush=True)
    results = {name: [] for name in names}
    for number in range(count):
        order = names if number % 2 == 0 else names[::-1]
        for name in order:
            results[name].append(server_round(name, urls[name], int(pids[name]), *ids[name], forget))
        print("round %d: " % (number + 1) + "; ".join(
            "%s photos %.1f/%.1f ms (first page %.1f), again %.1f, folder %.1f, again %.1f, walk %.0f ms "
            "(%d requests), CPU %.2f s"
            % (name, r["photos first, read"], r["photos first, parsed"], r["photos first page, read"],
               r["photos repeated, read"],
               r["folder first, read"], r["folder repeated, read"], r["walk"], r["walk requests"],
               r["CPU of the round"]) for name in names for r in results[name][-1:]), flush=True)
    for peer in names[1:]:
        print("--- Kiv / %s, median of %d interleaved rounds (range) ---" % (peer, count))
        for figure, unit in FIGURES:
            print(summary.summary(figure, [r[figure] for r in results["Kiv"]],
                                  [r[figure] for r in results[peer]], unit, peer, GOALS.get(figure, "")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
