#!/usr/bin/python3
"""The player's side of bus_paths_walk.sh: finds Kiv's media server on
INTERFACE by GNOME's UPnP stack and walks its whole tree breadth first
(dlna_rounds.walk: pages of 200, every answer parsed by GUPnP-AV), WALKS
times. Prints one line per walk: containers, items, seconds.

  bus_walk.py INTERFACE WALKS
"""
import os
import sys
import urllib.parse
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dlna_rounds  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)


def main():
    interface, walks = sys.argv[1], int(sys.argv[2])
    found = dlna_rounds.find_servers(interface, ["Kiv"], seconds=90)
    if "Kiv" not in found:
        print("Kiv's media server was not found", file=sys.stderr)
        return 1
    url = urllib.parse.urlsplit(found["Kiv"])
    for _ in range(walks):
        ms, _requests, containers, items, _shape, _read = dlna_rounds.walk(url)
        print("%d %d %.3f" % (containers, items, ms / 1000), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
