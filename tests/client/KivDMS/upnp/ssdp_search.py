#!/usr/bin/env python3
"""Sends one SSDP M-SEARCH for a search target from an interface address and
prints every answer's LOCATION for that target, one a line."""
import socket
import sys
import time

address, target, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
sock.bind((address, 0))
request = ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
           "MX: 1\r\nST: %s\r\n\r\n" % target).encode()
sock.sendto(request, ("239.255.255.250", 1900))
deadline = time.time() + seconds
while time.time() < deadline:
    sock.settimeout(max(0.05, deadline - time.time()))
    try:
        data, _ = sock.recvfrom(8192)
    except socket.timeout:
        break
    headers = {}
    for line in data.decode(errors="replace").split("\r\n")[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if headers.get("st") == target and "location" in headers:
        print(headers["location"])
