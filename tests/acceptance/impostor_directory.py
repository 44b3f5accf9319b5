#!/usr/bin/env python3
"""Another local user posing as the bus directory: it listens on a TCP port of
its own, reads the real directory's ServerID from its announcement on the
discovery group of loopback, then announces itself under that ServerID with
its own port, 20 times a second, and counts the connections that come to it.

  impostor_directory.py SECONDS [GROUP] [--mapped]

With --mapped it holds port 1901 only through an IPv6 socket bound to the
IPv4-mapped wildcard [::ffff:0.0.0.0] (with address reuse, beside the
system's 0.0.0.0:1901) and announces from that socket alone.

Prints "impostor: N announcements, M connections" and exits 0, or exits 1
with the reason on stderr when it never heard the real directory.
"""
import select
import socket
import struct
import sys
import time

PORT = 1901


def server_id_of(datagram):
    for line in datagram.split(b"\r\n"):
        if line.startswith(b"ServerID:"):
            return line[len(b"ServerID:"):].strip()
    return None


def main():
    args = [a for a in sys.argv[1:] if a != "--mapped"]
    mapped = "--mapped" in sys.argv[1:]
    seconds = float(args[0])
    group = args[1] if len(args) > 1 else "239.255.255.251"
    # Where the group is sent to: an IPv6 socket names it mapped.
    to_group = ("::ffff:" + group if mapped else group, PORT)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    own_port = listener.getsockname()[1]

    # As every discovery socket does: port 1901 with address reuse, in the group on lo.
    discovery = socket.socket(socket.AF_INET6 if mapped else socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    discovery.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    discovery.bind(("::ffff:0.0.0.0" if mapped else "", PORT))
    discovery.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                         struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton("127.0.0.1")))
    discovery.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    discovery.sendto(b"SEARCH 1.0\r\nServer: Kiv Vek Directory\r\n\r\n", to_group)

    server_id = None
    deadline = time.monotonic() + 15
    while server_id is None and time.monotonic() < deadline:
        ready, _, _ = select.select([discovery], [], [], 0.5)
        if ready:
            data = discovery.recv(8192)
            if data.startswith(b"NOTIFY 1.0"):
                server_id = server_id_of(data)
    if server_id is None:
        print("impostor: never heard the directory's announcement", file=sys.stderr)
        return 1

    own = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    own.bind(("127.0.0.1", 0))
    own.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    forged = (b"NOTIFY 1.0\r\nServer: Kiv Vek Directory\r\nVersion: 2.0\r\nServerID: " + server_id +
              b"\r\nPort: " + str(own_port).encode() + b"\r\nAliases: \r\nUsers: \r\n\r\n")
    announcements = connections = 0
    end = time.monotonic() + seconds
    next_send = time.monotonic()
    while time.monotonic() < end:
        now = time.monotonic()
        if now >= next_send:
            # From the shared port 1901, and (but for the mapped form) from a port of its own.
            discovery.sendto(forged, to_group)
            announcements += 1
            if not mapped:
                own.sendto(forged, (group, PORT))
                announcements += 1
            next_send = now + 0.05
        ready, _, _ = select.select([listener, discovery], [], [], max(0.0, min(next_send, end) - time.monotonic()))
        if listener in ready:
            peer, _ = listener.accept()
            connections += 1
            peer.close()
        if discovery in ready:
            discovery.recv(8192)
    print("impostor: %d announcements, %d connections" % (announcements, connections))
    return 0


if __name__ == "__main__":
    sys.exit(main())
