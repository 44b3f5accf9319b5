#!/usr/bin/env python3
"""A DLNA player's side of the acceptance suite: finds media servers with an
SSDP M-SEARCH, reads a server's description and browses its ContentDirectory
like a player does.

  upnp_player.py discover [SECONDS]        prints "LOCATION<TAB>friendlyName" per server
  upnp_player.py first SECONDS             waits for the first server to answer, as a TV
                                           that browses on its ssdp:alive; prints its LOCATION
  upnp_player.py alive SECONDS             listens SECONDS for a media server's ssdp:alive; prints
                                           "listening" once it does, then "MS<TAB>LOCATION<TAB>friendlyName"
                                           for each (MS: milliseconds since boot, as /proc/uptime counts),
                                           the name read from its description then
  upnp_player.py browse LOCATION ID        prints the children of ID, one JSON object a line
  upnp_player.py tree LOCATION [DEPTH]     every container and item down to DEPTH, as JSON lines
  upnp_player.py badinput LOCATION         bad Browse requests: "case<TAB>answer" a line
  upnp_player.py subscribe LOCATION OTHER  event subscriptions whose callbacks lead elsewhere (OTHER:
                                           another host's address) and to the player: "case<TAB>status"
  upnp_player.py render LOCATION ID TITLE SECONDS
                                           a control point that finds a renderer by SSDP, hands it the
                                           res URL and DIDL of item TITLE in container ID, plays it and
                                           polls its transport state for up to SECONDS: prints
                                           "STATE<TAB>seconds since Play" at each change, ends at the
                                           STOPPED after PLAYING

Exits 1 with the reason on stderr when the network or the server fails.
"""
import json
import socket
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

SSDP = ("239.255.255.250", 1900)
MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1"
MEDIA_RENDERER = "urn:schemas-upnp-org:device:MediaRenderer:1"
AV_TRANSPORT = "urn:schemas-upnp-org:service:AVTransport:1"
CONNECTION_MANAGER = "urn:schemas-upnp-org:service:ConnectionManager:1"
CONTENT_DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1"
REGISTRAR = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1"
NS = {
    "d": "urn:schemas-upnp-org:device-1-0",
    "didl": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/",
    "dc": "http://purl.org/dc/elements/1.1/",
    "upnp": "urn:schemas-upnp-org:metadata-1-0/upnp/",
}
# An item's DIDL handed on keeps the prefixes that players know.
ET.register_namespace("", NS["didl"])
for prefix in ("dc", "upnp"):
    ET.register_namespace(prefix, NS[prefix])
ET.register_namespace("dlna", "urn:schemas-dlna-org:metadata-1-0/")


def discover(seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
    sock.settimeout(0.5)
    request = ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
               "MX: 2\r\nST: %s\r\n\r\n" % MEDIA_SERVER).encode()
    found = {}
    end = time.monotonic() + seconds
    next_send = 0.0
    while time.monotonic() < end:
        if time.monotonic() >= next_send:
            sock.sendto(request, SSDP)
            next_send = time.monotonic() + 1.0
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            continue
        headers = {}
        for line in data.decode("utf-8", "replace").split("\r\n")[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        if headers.get("st") == MEDIA_SERVER and "location" in headers:
            found.setdefault(headers["location"], None)
    for location in found:
        found[location] = description(location)[0]
    return found


def alive(seconds):
    """Each ssdp:alive of a media server heard within seconds, with the
    milliseconds since boot and the name its description gives at once."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", SSDP[1]))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton(SSDP[0]) + socket.inet_aton("0.0.0.0"))
    sock.settimeout(0.2)
    started = time.monotonic()
    heard = []
    print("listening")
    sys.stdout.flush()
    while time.monotonic() < started + seconds:
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            continue
        lines = data.decode("utf-8", "replace").split("\r\n")
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        if (lines[0].startswith("NOTIFY") and headers.get("nts") == "ssdp:alive"
                and headers.get("nt") == MEDIA_SERVER and "location" in headers):
            at = int(time.clock_gettime(time.CLOCK_BOOTTIME) * 1000)
            try:
                name = description(headers["location"])[0]
            except OSError as error:
                name = "no description: %s" % error
            heard.append((at, headers["location"], name))
            print("%d\t%s\t%s" % heard[-1])
            sys.stdout.flush()
    return heard


def first(seconds, device=MEDIA_SERVER):
    """The location of the first device of its type that answers an M-SEARCH
    sent every 0.1 s: the moment its UPnP port opens, give or take 0.1 s."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
    sock.settimeout(0.1)
    request = ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
               "MX: 1\r\nST: %s\r\n\r\n" % device).encode()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        sock.sendto(request, SSDP)
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            continue
        headers = {}
        for line in data.decode("utf-8", "replace").split("\r\n")[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        if headers.get("st") == device and "location" in headers:
            return headers["location"]
    raise OSError("no %s answered within %s s" % (device, seconds))


def description(location):
    with urllib.request.urlopen(location, timeout=10) as answer:
        root = ET.fromstring(answer.read())
    device = root.find("d:device", NS)
    name = device.findtext("d:friendlyName", default="", namespaces=NS)
    control = None
    for service in device.iter("{%s}service" % NS["d"]):
        if service.findtext("d:serviceType", namespaces=NS) == CONTENT_DIRECTORY:
            control = urllib.parse.urljoin(location, service.findtext("d:controlURL", namespaces=NS))
    return name, control


def soap_browse(control, object_id, start=0, count=0):
    body = ('<?xml version="1.0" encoding="utf-8"?>'
            '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:Browse xmlns:u="%s"><ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>'
            '<Filter>*</Filter><StartingIndex>%d</StartingIndex><RequestedCount>%d</RequestedCount>'
            '<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>'
            % (CONTENT_DIRECTORY, xml_escape(object_id), start, count)).encode()
    request = urllib.request.Request(control, data=body, headers={
        "Content-Type": 'text/xml; charset="utf-8"',
        "SOAPACTION": '"%s#Browse"' % CONTENT_DIRECTORY,
    })
    with urllib.request.urlopen(request, timeout=30) as answer:
        envelope = ET.fromstring(answer.read())
    result = next(e.text for e in envelope.iter() if e.tag.split("}")[-1] == "Result")
    total = int(next(e.text for e in envelope.iter() if e.tag.split("}")[-1] == "TotalMatches"))
    return ET.fromstring(result or "<DIDL-Lite/>"), total


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def children(control, object_id):
    """Every child of a container, page by page as a player asks."""
    out, start = [], 0
    while True:
        didl, total = soap_browse(control, object_id, start, 50)
        page = list(didl)
        for element in page:
            kind = element.tag.split("}")[-1]
            entry = {
                "kind": kind,
                "id": element.get("id"),
                "parent": element.get("parentID"),
                "title": element.findtext("dc:title", default="", namespaces=NS),
                "class": element.findtext("upnp:class", default="", namespaces=NS),
            }
            art = element.findtext("upnp:albumArtURI", default="", namespaces=NS).strip()
            if art:
                entry["art"] = art
            icon = element.findtext("upnp:icon", default="", namespaces=NS).strip()
            if icon:
                entry["icon"] = icon
            album = element.findall("upnp:album", NS)
            if album:
                entry["albums"] = [a.text or "" for a in album]
            res = element.find("didl:res", NS)
            if res is not None:
                entry["url"] = (res.text or "").strip()
                entry["protocolInfo"] = res.get("protocolInfo", "")
                entry["size"] = res.get("size")
                entry["resolution"] = res.get("resolution")
                entry["bitrate"] = res.get("bitrate")
                entry["duration"] = res.get("duration")
            out.append(entry)
        start += len(page)
        if not page or start >= total:
            return out


def post_soap(control, body, timeout=15):
    """The HTTP status and the UPnP errorCode (or TotalMatches) of a raw Browse."""
    request = urllib.request.Request(control, data=body.encode(), headers={
        "Content-Type": 'text/xml; charset="utf-8"',
        "SOAPACTION": '"%s#Browse"' % CONTENT_DIRECTORY,
    })
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            status, text = answer.status, answer.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        status, text = error.code, error.read().decode("utf-8", "replace")
    except OSError as error:  # no answer at all, or not in time
        return "no answer (%s)" % error
    for tag in ("errorCode", "TotalMatches"):
        start = text.find("<%s>" % tag)
        if start >= 0:
            return "%d %s=%s" % (status, tag, text[start + len(tag) + 2:text.find("</%s>" % tag, start)])
    return "%d" % status


def bad_input(control):
    def browse(object_id, flag="BrowseDirectChildren", start="0", count="10"):
        return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                '<u:Browse xmlns:u="%s"><ObjectID>%s</ObjectID><BrowseFlag>%s</BrowseFlag><Filter>*</Filter>'
                '<StartingIndex>%s</StartingIndex><RequestedCount>%s</RequestedCount><SortCriteria></SortCriteria>'
                '</u:Browse></s:Body></s:Envelope>' % (CONTENT_DIRECTORY, object_id, flag, start, count))
    cases = [
        ("unknown container", browse("no-such-object")),
        ("unknown object's metadata", browse("no-such-object", "BrowseMetadata", "0", "1")),
        ("unknown flag", browse("0", "BrowseEverything")),
        ("negative start", browse("0", start="-1")),
        ("huge start", browse("0", start="4294967296000")),
        ("huge count", browse("0", count="4294967296000")),
        ("missing arguments", browse("0").replace("<BrowseFlag>BrowseDirectChildren</BrowseFlag>", "")),
        ("empty body", ""),
        ("not XML", "<?xml version=\"1.0\"?><s:Envelope"),
        ("root afterwards", browse("0")),
    ]
    return [(name, post_soap(control, body)) for name, body in cases]


def service_url(location, service_type, which):
    with urllib.request.urlopen(location, timeout=10) as answer:
        root = ET.fromstring(answer.read())
    for service in root.iter("{%s}service" % NS["d"]):
        if service.findtext("d:serviceType", namespaces=NS) == service_type:
            return urllib.parse.urljoin(location, service.findtext("d:" + which, namespaces=NS))
    raise LookupError("no %s in %s" % (service_type, location))


def subscribe(url, callback):
    """The status of a SUBSCRIBE to url with the CALLBACK value given."""
    parts = urllib.parse.urlsplit(url)
    with socket.create_connection((parts.hostname, parts.port or 80), timeout=10) as sock:
        sock.sendall(("SUBSCRIBE %s HTTP/1.1\r\nHOST: %s\r\nCALLBACK: %s\r\nNT: upnp:event\r\n"
                      "TIMEOUT: Second-300\r\nConnection: close\r\n\r\n"
                      % (parts.path or "/", parts.netloc, callback)).encode())
        head = b""
        while b"\r\n" not in head:
            data = sock.recv(4096)
            if not data:
                break
            head += data
    fields = head.split(b"\r\n", 1)[0].split()
    return fields[1].decode() if len(fields) > 1 else "no answer"


def callbacks(location, other):
    """Subscriptions from this player whose events would go elsewhere, then
    one whose events come back to it, and the first line of what it receives."""
    url = service_url(location, REGISTRAR, "eventSubURL")
    server = urllib.parse.urlsplit(location)
    with socket.create_connection((server.hostname, server.port), timeout=10) as probe:
        own = probe.getsockname()[0]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((own, 0))
    listener.listen(4)
    mine = "<http://%s:%d/notify>" % (own, listener.getsockname()[1])
    cases = [
        ("the bus directory on loopback", "<http://127.0.0.1:29831/>"),
        ("IPv6 loopback", "<http://[::1]:39919/>"),
        ("another host of the network", "<http://%s:39919/>" % other),
        ("a list with one URL elsewhere", mine + "<http://127.0.0.1:39919/>"),
        ("the player itself", mine),
    ]
    out = [(name, subscribe(url, callback)) for name, callback in cases]
    listener.settimeout(10)
    try:
        connection, _ = listener.accept()
        with connection:
            connection.settimeout(10)
            request = connection.recv(65536)
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        out.append(("its initial event", request.split(b" ", 1)[0].decode("utf-8", "replace")))
    except socket.timeout:
        out.append(("its initial event", "none within 10 s"))
    listener.close()
    return out


def soap_call(control, service_type, action, arguments, timeout=15):
    """The out arguments of one SOAP action, by name."""
    body = ('<?xml version="1.0" encoding="utf-8"?>'
            '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:%s xmlns:u="%s">%s</u:%s>'
            '</s:Body></s:Envelope>' % (action, service_type, "".join(
                "<%s>%s</%s>" % (name, xml_escape(text), name) for name, text in arguments), action)).encode()
    request = urllib.request.Request(control, data=body, headers={
        "Content-Type": 'text/xml; charset="utf-8"',
        "SOAPACTION": '"%s#%s"' % (service_type, action),
    })
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            envelope = ET.fromstring(answer.read())
    except urllib.error.HTTPError as error:
        raise RuntimeError("%s answered %d: %s" % (action, error.code, error.read()[:300])) from None
    reply = next(e for e in envelope.iter() if e.tag.split("}")[-1] == action + "Response")
    return {e.tag.split("}")[-1]: e.text or "" for e in reply}


def item_didl(control, object_id, title):
    """The res URL and protocolInfo of item title in container object_id and
    a DIDL-Lite of that item alone."""
    start = 0
    while True:
        didl, total = soap_browse(control, object_id, start, 50)
        page = list(didl)
        for element in page:
            if element.findtext("dc:title", default="", namespaces=NS) == title:
                for other in page:
                    if other is not element:
                        didl.remove(other)
                res = element.find("didl:res", NS)
                return (res.text or "").strip(), res.get("protocolInfo", ""), ET.tostring(didl, encoding="unicode")
        start += len(page)
        if not page or start >= total:
            raise LookupError("no %s in %s" % (title, object_id))


def render(location, object_id, title, seconds):
    """A control point's road with a renderer: the item's res and metadata to
    SetAVTransportURI, Play, then GetTransportInfo every 0.1 s; the changes of
    state with the seconds since Play answered, until the item has played."""
    url, info, metadata = item_didl(description(location)[1], object_id, title)
    renderer = first(10, MEDIA_RENDERER)
    # As a control point offers an item only to a renderer whose sinks take
    # its protocol and MIME type.
    sinks = soap_call(service_url(renderer, CONNECTION_MANAGER, "controlURL"), CONNECTION_MANAGER,
                      "GetProtocolInfo", [])["Sink"].split(",")
    wanted = info.split(":")
    if len(wanted) != 4 or not any(
            all(have in ("*", want) for have, want in zip(sink.split(":")[:3], wanted[:3])) for sink in sinks):
        raise LookupError("the renderer's sinks take no %s" % info)
    control = service_url(renderer, AV_TRANSPORT, "controlURL")
    soap_call(control, AV_TRANSPORT, "SetAVTransportURI",
              [("InstanceID", "0"), ("CurrentURI", url), ("CurrentURIMetaData", metadata)])
    soap_call(control, AV_TRANSPORT, "Play", [("InstanceID", "0"), ("Speed", "1")])
    started = time.monotonic()
    states, state = [], None
    while time.monotonic() < started + seconds:
        now = soap_call(control, AV_TRANSPORT, "GetTransportInfo", [("InstanceID", "0")])["CurrentTransportState"]
        if now != state:
            state = now
            states.append((state, time.monotonic() - started))
            if state == "STOPPED" and any(s == "PLAYING" for s, _ in states):
                break
        time.sleep(0.1)
    return states


def tree(control, depth):
    todo, seen = [("0", 0)], []
    while todo:
        object_id, level = todo.pop(0)
        for entry in children(control, object_id):
            seen.append(entry)
            if entry["kind"] == "container" and level + 1 < depth:
                todo.append((entry["id"], level + 1))
    return seen


def main():
    try:
        if len(sys.argv) >= 2 and sys.argv[1] == "discover":
            for location, name in discover(float(sys.argv[2]) if len(sys.argv) > 2 else 6).items():
                print("%s\t%s" % (location, name))
        elif len(sys.argv) == 3 and sys.argv[1] == "alive":
            alive(float(sys.argv[2]))
        elif len(sys.argv) == 3 and sys.argv[1] == "first":
            print(first(float(sys.argv[2])))
        elif len(sys.argv) == 4 and sys.argv[1] == "browse":
            for entry in children(description(sys.argv[2])[1], sys.argv[3]):
                print(json.dumps(entry))
        elif len(sys.argv) == 3 and sys.argv[1] == "badinput":
            for name, answer in bad_input(description(sys.argv[2])[1]):
                print("%s\t%s" % (name, answer))
        elif len(sys.argv) == 4 and sys.argv[1] == "subscribe":
            for name, answer in callbacks(sys.argv[2], sys.argv[3]):
                print("%s\t%s" % (name, answer))
        elif len(sys.argv) == 6 and sys.argv[1] == "render":
            for state, at in render(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])):
                print("%s\t%.1f" % (state, at))
                sys.stdout.flush()
        elif len(sys.argv) in (3, 4) and sys.argv[1] == "tree":
            for entry in tree(description(sys.argv[2])[1], int(sys.argv[3]) if len(sys.argv) > 3 else 4):
                print(json.dumps(entry))
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Exception as error:  # the reason, for the suite's failure message
        print("upnp_player: %s: %s" % (type(error).__name__, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
