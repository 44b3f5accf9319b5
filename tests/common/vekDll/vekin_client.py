#!/usr/bin/env python3
"""One request in the bus's raw bytes to a satellite: usage PORT SERVICE NUMBER.
Sends source "py", the service and a VT_I4 parameter, then prints one line:
its own local port, the reply's HRESULT, its return code and the reply
VARIANT's bytes in hex."""
import os
import socket
import struct
import sys

# The bus's byte framing, shared with the raw-socket checks of the directory.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'vekDirectory'))
from raw_bus import bstr, read  # noqa: E402


def main():
    port, service, number = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    s.sendall(struct.pack('>H', 0) + bstr('py') + bstr(service) + struct.pack('>Hi', 3, number))
    hr, = struct.unpack('>I', read(s, 4))
    code = None
    value = b''
    if hr < 0x80000000:
        code, = struct.unpack('>i', read(s, 4))
        vt = read(s, 2)
        value = vt + (read(s, 4) if vt == b'\x00\x03' else b'')
    print(s.getsockname()[1], '%08x' % hr, code, value.hex())
    s.close()


if __name__ == '__main__':
    main()
