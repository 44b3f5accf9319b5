#!/usr/bin/python3
"""A control point on GNOME's UPnP stack (GUPnP and GUPnP-AV through
python3-gi; hence Debian's /usr/bin/python3), as players built on it browse:
it finds the media server on an interface by SSDP, then walks the whole
ContentDirectory breadth first with GUPnP.ServiceProxy, page by page, and
parses every Browse answer with GUPnPAV.DIDLLiteParser.

  gupnp_walk.py INTERFACE LOCATION_PREFIX [SECONDS]

Prints one JSON object a line: each container once it was walked
({"kind": "container", "id", "parent", "title", "listedCount" (childCount
as its parent lists it, null for the root), "total" (TotalMatches),
"children" (objects parsed)}) and each item ({"kind": "item", "id",
"parent", "title", "class", "res": [{"uri", "protocolInfo", "mime",
"profile", "size", "duration", "resolution"}]}). Exits 1 with the reason on
stderr when no server answers, a Browse fails or a DIDL does not parse.
"""
import json
import sys
import time
import warnings
import xml.etree.ElementTree as ET

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GObject, GUPnP, GUPnPAV  # noqa: E402

MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1"
CONTENT_DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1"
PAGE = 50


def find_server(interface, prefix, seconds):
    """The ContentDirectory proxy of the first server whose location starts with prefix."""
    with warnings.catch_warnings():
        # Bound to the interface by name, as the deprecated constructor still does.
        warnings.simplefilter("ignore", DeprecationWarning)
        context = GUPnP.Context.new(interface, 0)
    control = GUPnP.ControlPoint.new(context, MEDIA_SERVER)
    found = []
    loop = GLib.MainLoop()

    def available(_control, device):
        if device.get_location().startswith(prefix) and not found:
            found.append(device)
            loop.quit()

    control.connect("device-proxy-available", available)
    control.set_active(True)
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    if not found:
        raise RuntimeError("no media server at %s* on %s within %s s" % (prefix, interface, seconds))
    service = found[0].get_service(CONTENT_DIRECTORY)
    if service is None:
        raise RuntimeError("%s has no ContentDirectory" % found[0].get_location())
    # The objects must live as long as the proxy is used.
    return service, (context, control, found)


def value(gtype, content):
    held = GObject.Value(gtype)
    held.set_value(content)
    return held


def browse(service, object_id, start):
    names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
    values = [value(GObject.TYPE_STRING, object_id), value(GObject.TYPE_STRING, "BrowseDirectChildren"),
              value(GObject.TYPE_STRING, "*"), value(GObject.TYPE_UINT, start), value(GObject.TYPE_UINT, PAGE),
              value(GObject.TYPE_STRING, "")]
    action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, values)
    service.call_action(action, None)
    ok, out = action.get_result_list(["Result", "NumberReturned", "TotalMatches"],
                                     [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT])
    if not ok:
        raise RuntimeError("Browse of %s at %d gave no result" % (object_id, start))
    return out[0], int(out[1]), int(out[2])


def parse(didl):
    """The containers and items of one DIDL-Lite answer, as the parser gives them."""
    parser = GUPnPAV.DIDLLiteParser()
    containers, items = [], []
    parser.connect("container-available", lambda _p, c: containers.append(c))
    parser.connect("item-available", lambda _p, i: items.append(i))
    if not parser.parse_didl(didl):
        raise RuntimeError("DIDLLiteParser refused: %s" % didl[:300])
    return containers, items


def raw_protocol_infos(didl):
    """Each item's protocolInfo attributes as written (the parser's own text
    of them may leave parameters out)."""
    didl_ns = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
    return {item.get("id"): [res.get("protocolInfo") for res in item.iter(didl_ns + "res")]
            for item in ET.fromstring(didl).iter(didl_ns + "item")}


def resource(res, raw):
    info = res.get_protocol_info()
    width, height = res.get_width(), res.get_height()
    return {
        "uri": res.get_uri(),
        "protocolInfo": raw,
        "parsedProtocolInfo": info.to_string() if info else None,
        "mime": info.get_mime_type() if info else None,
        "profile": info.get_dlna_profile() if info else None,
        "size": res.get_size64(),
        "duration": res.get_duration(),
        "resolution": "%dx%d" % (width, height) if width > 0 and height > 0 else None,
    }


def walk(service):
    todo = [("0", None, "Root", None)]
    while todo:
        object_id, parent, title, listed = todo.pop(0)
        start, total, seen = 0, None, 0
        while True:
            didl, returned, total = browse(service, object_id, start)
            # The parser refuses a DIDL-Lite root without children (an empty container's page).
            containers, items = parse(didl) if returned else ([], [])
            raw = raw_protocol_infos(didl) if items else {}
            if len(containers) + len(items) != returned:
                raise RuntimeError("%s at %d: NumberReturned %d, parsed %d" %
                                   (object_id, start, returned, len(containers) + len(items)))
            for container in containers:
                todo.append((container.get_id(), object_id, container.get_title(), container.get_child_count()))
            for item in items:
                print(json.dumps({"kind": "item", "id": item.get_id(), "parent": object_id, "title": item.get_title(),
                                  "class": item.get_upnp_class(),
                                  "res": [resource(r, p) for r, p in zip(item.get_resources(),
                                                                          raw.get(item.get_id(), []))]}))
            seen += returned
            start += returned
            if returned == 0 or start >= total:
                break
        print(json.dumps({"kind": "container", "id": object_id, "parent": parent, "title": title,
                          "listedCount": listed, "total": total, "children": seen}))
        sys.stdout.flush()


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        service, _keep = find_server(sys.argv[1], sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 10)
        started = time.monotonic()
        walk(service)
        print("walked in %.2f s" % (time.monotonic() - started), file=sys.stderr)
    except Exception as error:  # the reason, for the suite's failure message
        print("gupnp_walk: %s: %s" % (type(error).__name__, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
