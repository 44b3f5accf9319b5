#!/usr/bin/python3
"""The player's side of real_compare.sh: Kiv's media server against minidlna,
both found on the network by GNOME's UPnP stack (GUPnP).

  dlna_rounds.py INTERFACE PICTURES ROUNDS

Finds both servers ("Kiv: ..." and "peer"), waits until each lists a
container of PICTURES pictures, walks both trees once to warm them, then
runs ROUNDS rounds, the servers' order alternating from round to round:
  - listing: the container's pages of 200, each a SOAP Browse over its own
    connection (as GNOME's UPnP stack sends every action),
    timed from the request to the answer's last byte (each answer is
    checked afterwards, outside the time); Kiv's listing starts more than
    10 s after its last look at the container (the life a kept listing had
    before it followed the library's change notices), its processes idle
    meanwhile;
  - the same listing over one HTTP/1.1 connection, as players whose HTTP
    client keeps a connection for the next request send it (a server that
    closes its connections gets a new one for each page, as before);
  - walk: the whole tree breadth first through GUPnP's service proxy, each
    container in pages of 200, every answer parsed by GUPnP-AV's DIDL-Lite
    parser, timed as a whole.
Prints each round and the medians, and the median of the rounds' ratios
Kiv/minidlna of each (goal for the listings: at most 0.5; the walk is timed,
the two trees being of different sizes). Exits 1 when a server is not
found or answers wrongly.
"""
import http.client
import statistics
import sys
import time
import urllib.parse
import warnings
import xml.etree.ElementTree as ET

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GObject, GUPnP, GUPnPAV  # noqa: E402

# GUPnP.Context.new (interface and port) is deprecated but says what is meant.
warnings.filterwarnings("ignore", category=DeprecationWarning)

MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1"
CONTENT_DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1"
PAGE = 200
KEPT_LISTING_S = 10.5
MAX_CONTAINERS = 5000


def find_servers(interface, seconds=60):
    """The ContentDirectory proxies of Kiv and of the peer, by friendly name."""
    context = GUPnP.Context.new(interface, 0)
    point = GUPnP.ControlPoint.new(context, MEDIA_SERVER)
    found = {}
    loop = GLib.MainLoop()

    def available(_point, device):
        name = device.get_friendly_name() or ""
        key = "kiv" if name.startswith("Kiv:") else "peer" if name == "peer" else None
        if key and key not in found:
            service = device.get_service(CONTENT_DIRECTORY)
            if service:
                found[key] = service
        if len(found) == 2:
            loop.quit()

    point.connect("device-proxy-available", available)
    point.set_active(True)
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()
    # Kept alive with the proxies: the context carries their HTTP session.
    return found, (context, point)


def gupnp_browse(proxy, oid, start, count, flag="BrowseDirectChildren"):
    names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
    values = []
    for value, kind in ((oid, GObject.TYPE_STRING), (flag, GObject.TYPE_STRING), ("*", GObject.TYPE_STRING),
                        (start, GObject.TYPE_UINT), (count, GObject.TYPE_UINT), ("", GObject.TYPE_STRING)):
        v = GObject.Value(kind)
        v.set_value(value)
        values.append(v)
    action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, values)
    proxy.call_action(action, None)
    ok, out = action.get_result_list(["Result", "NumberReturned", "TotalMatches"],
                                     [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT])
    if not ok:
        raise RuntimeError("Browse %s failed" % oid)
    return out[0] or "", int(out[1]), int(out[2])


def parse_didl(didl, returned):
    """(containers as (id, childCount), item count) of a DIDL-Lite text of
    RETURNED objects, by GUPnP-AV (which refuses an empty DIDL-Lite)."""
    containers, items = [], [0]
    if returned == 0:
        return containers, 0
    parser = GUPnPAV.DIDLLiteParser()
    parser.connect("container-available", lambda _p, c: containers.append((c.get_id(), c.get_child_count())))
    parser.connect("item-available", lambda _p, _i: items.__setitem__(0, items[0] + 1))
    if not parser.parse_didl(didl):
        raise RuntimeError("a DIDL-Lite answer does not parse")
    return containers, items[0]


def walk(proxy):
    """The whole tree breadth first: (containers, items)."""
    queue, seen, items = ["0"], {"0"}, 0
    while queue:
        oid = queue.pop(0)
        start = 0
        while True:
            didl, returned, total = gupnp_browse(proxy, oid, start, PAGE)
            containers, count = parse_didl(didl, returned)
            if count + len(containers) != returned:
                raise RuntimeError("%s: NumberReturned %d, DIDL-Lite holds %d" % (oid, returned,
                                                                                   count + len(containers)))
            items += count
            for cid, _ in containers:
                if cid not in seen and len(seen) < MAX_CONTAINERS:
                    seen.add(cid)
                    queue.append(cid)
            start += returned
            if returned == 0 or start >= total:
                break
    return len(seen), items


def find_pictures(proxy, pictures):
    """The id of the first container (breadth first) of exactly PICTURES items."""
    queue, seen = ["0"], {"0"}
    while queue:
        oid = queue.pop(0)
        didl, returned, total = gupnp_browse(proxy, oid, 0, 1)
        containers, items = parse_didl(didl, returned)
        if total == pictures and items == 1:
            return oid
        start = 0
        while len(seen) < MAX_CONTAINERS:
            didl, returned, total = gupnp_browse(proxy, oid, start, PAGE)
            for cid, _ in parse_didl(didl, returned)[0]:
                if cid not in seen:
                    seen.add(cid)
                    queue.append(cid)
            start += returned
            if returned == 0 or start >= total:
                break
    return None


SOAP = ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse '
        'xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>%s</ObjectID>'
        '<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>%d</StartingIndex>'
        '<RequestedCount>%d</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>')


def listing(control_url, oid, pictures, one_connection=False):
    """Milliseconds for the container's pages of 200, each a request on a
    connection of its own, or all on one that http.client opens again
    whenever the server closed it."""
    url = urllib.parse.urlsplit(control_url)
    headers = {"Content-Type": 'text/xml; charset="utf-8"',
               "SOAPACTION": '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'}
    answers, spent, connection = [], 0.0, None
    for start in range(0, pictures, PAGE):
        body = (SOAP % (oid, start, PAGE)).encode()
        began = time.perf_counter()
        if connection is None:
            connection = http.client.HTTPConnection(url.hostname, url.port or 80, timeout=30)
        connection.request("POST", url.path or "/", body, headers)
        response = connection.getresponse()
        data = response.read()
        spent += time.perf_counter() - began
        if not one_connection:
            connection.close()
            connection = None
        answers.append((response.status, data))
    if connection is not None:
        connection.close()
    for status, data in answers:
        if status != 200:
            raise RuntimeError("a page answered %d" % status)
        values = {e.tag.split('}')[-1]: e.text or "" for e in ET.fromstring(data).iter()}
        if int(values.get("NumberReturned", "-1")) != min(PAGE, pictures):
            raise RuntimeError("a short page: %s" % values.get("NumberReturned"))
    return spent * 1000


def main():
    interface, pictures, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    servers, keep = find_servers(interface)
    if len(servers) != 2:
        sys.exit("found only %s" % sorted(servers))
    ids, deadline = {}, time.time() + 300
    while len(ids) < 2 and time.time() < deadline:
        for key in ("kiv", "peer"):
            if key not in ids:
                try:
                    found = find_pictures(servers[key], pictures)
                except Exception:  # a server still indexing may answer errors
                    found = None
                if found:
                    ids[key] = found
        if len(ids) < 2:
            time.sleep(1)
    if len(ids) < 2:
        sys.exit("no container of %d pictures on %s" % (pictures, [k for k in ("kiv", "peer") if k not in ids]))
    shapes = {key: walk(servers[key]) for key in ("kiv", "peer")}  # warm both
    for key in ("kiv", "peer"):
        print("%s: container %s, tree of %d containers and %d items" % (key, ids[key], *shapes[key]))
    last_kiv = time.monotonic()

    def kiv_cold():
        nonlocal last_kiv
        pause = KEPT_LISTING_S - (time.monotonic() - last_kiv)
        if pause > 0:
            time.sleep(pause)

    measures = ("list", "kept", "walk")
    times = {(what, key): [] for what in measures for key in ("kiv", "peer")}
    for number in range(rounds):
        order = ("kiv", "peer") if number % 2 == 0 else ("peer", "kiv")
        for what in measures:
            for key in order:
                if key == "kiv":
                    kiv_cold()
                began = time.perf_counter()
                if what in ("list", "kept"):
                    spent = listing(servers[key].get_control_url(), ids[key], pictures, what == "kept")
                else:
                    walk(servers[key])
                    spent = (time.perf_counter() - began) * 1000
                if key == "kiv":
                    last_kiv = time.monotonic()
                times[(what, key)].append(spent)
        print("round %d: listing Kiv %.1f ms, minidlna %.1f ms; on one connection Kiv %.1f ms, minidlna %.1f ms; "
              "walk Kiv %.1f ms, minidlna %.1f ms"
              % (number + 1, times[("list", "kiv")][-1], times[("list", "peer")][-1],
                 times[("kept", "kiv")][-1], times[("kept", "peer")][-1],
                 times[("walk", "kiv")][-1], times[("walk", "peer")][-1]), flush=True)
    for what, label, goal in (("list", "%d pictures in pages of %d" % (pictures, PAGE), " (goal <= 0.5)"),
                              ("kept", "the same on one HTTP/1.1 connection", " (goal <= 0.5)"),
                              ("walk", "whole-tree walk", " (timed; the trees differ)")):
        kiv, peer = times[(what, "kiv")], times[(what, "peer")]
        ratios = [k / p for k, p in zip(kiv, peer)]
        print("%s: Kiv median %.1f ms, minidlna median %.1f ms, median ratio Kiv/minidlna %.2f%s"
              % (label, statistics.median(kiv), statistics.median(peer), statistics.median(ratios), goal))
    del keep
    return 0


if __name__ == "__main__":
    sys.exit(main())
