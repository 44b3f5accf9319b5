#!/usr/bin/python3
"""The player's side of bus_paths_walk.sh: finds Kiv's media server on
INTERFACE by GNOME's UPnP stack and walks its whole tree breadth first
(dlna_rounds.walk: pages of 200, every answer parsed by GUPnP-AV), WALKS
times. Prints one line per walk: containers, items, seconds.

  bus_walk.py INTERFACE WALKS
"""
import os
import sys
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dlna_rounds  # noqa: E402
from dlna_rounds import GLib, GUPnP  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)


def find_kiv(interface, seconds=90):
    context = GUPnP.Context.new(interface, 0)
    point = GUPnP.ControlPoint.new(context, dlna_rounds.MEDIA_SERVER)
    found = []
    loop = GLib.MainLoop()

    def available(_point, device):
        if not found and (device.get_friendly_name() or "").startswith("Kiv:"):
            service = device.get_service(dlna_rounds.CONTENT_DIRECTORY)
            if service:
                found.append(service)
                loop.quit()

    point.connect("device-proxy-available", available)
    point.set_active(True)
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()
    return (found[0] if found else None), (context, point)


def main():
    interface, walks = sys.argv[1], int(sys.argv[2])
    proxy, _keep = find_kiv(interface)
    if proxy is None:
        print("Kiv's media server was not found", file=sys.stderr)
        return 1
    for _ in range(walks):
        begun = time.monotonic()
        containers, items = dlna_rounds.walk(proxy)
        print("%d %d %.3f" % (containers, items, time.monotonic() - begun), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
