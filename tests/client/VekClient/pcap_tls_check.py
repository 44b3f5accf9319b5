#!/usr/bin/env python3
"""Reads a loopback capture (pcap, DLT_EN10MB or DLT_NULL/LINUX_SLL) and checks
the TLS link connections in it: each direction of every TCP connection whose
first client bytes are a TLS handshake must consist of whole TLS records
only, and the secret given must not appear anywhere in the capture."""
import struct
import sys


def packets(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    endian = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    linktype = struct.unpack(endian + "I", data[20:24])[0]
    at = 24
    while at + 16 <= len(data):
        _, _, caplen, _ = struct.unpack(endian + "IIII", data[at:at + 16])
        at += 16
        yield linktype, data[at:at + caplen]
        at += caplen


def tcp_payload(linktype, frame):
    if linktype == 1:  # Ethernet
        if struct.unpack(">H", frame[12:14])[0] != 0x0800:
            return None
        ip = frame[14:]
    elif linktype == 113:  # Linux cooked
        ip = frame[16:]
    elif linktype == 276:  # Linux cooked v2
        ip = frame[20:]
    elif linktype == 0:
        ip = frame[4:]
    else:
        return None
    if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 6:
        return None
    ihl = (ip[0] & 15) * 4
    total = struct.unpack(">H", ip[2:4])[0]
    tcp = ip[ihl:total]
    sport, dport, seq = struct.unpack(">HHI", tcp[:8])
    offset = (tcp[12] >> 4) * 4
    return (ip[12:16], sport, ip[16:20], dport), seq, tcp[offset:]


def main():
    path, secret = sys.argv[1], sys.argv[2].encode()
    raw = open(path, "rb").read()
    if secret in raw:
        print("the secret appears in the capture")
        return 1
    streams = {}
    for linktype, frame in packets(path):
        parsed = tcp_payload(linktype, frame)
        if not parsed:
            continue
        key, seq, payload = parsed
        if payload:
            streams.setdefault(key, {})[seq] = payload
    flows = {key: b"".join(parts[s] for s in sorted(parts)) for key, parts in streams.items()}
    links = [key for key, data in flows.items() if data[:3] == b"\x16\x03\x01" or data[:3] == b"\x16\x03\x03"]
    if not links:
        print("no TLS connection in the capture")
        return 1
    checked = 0
    for key in links:
        for direction in (key, (key[2], key[3], key[0], key[1])):
            data = flows.get(direction, b"")
            at = 0
            while at < len(data):
                if at + 5 > len(data) or data[at] not in (20, 21, 22, 23) or data[at + 1] != 3:
                    print("bytes outside TLS records in %s:%d -> %s:%d at %d: %r" %
                          (".".join(map(str, direction[0])), direction[1], ".".join(map(str, direction[2])),
                           direction[3], at, data[at:at + 16]))
                    return 1
                at += 5 + struct.unpack(">H", data[at + 3:at + 5])[0]
            checked += 1
    print("%d TLS flows, all bytes inside TLS records; the secret does not appear" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
