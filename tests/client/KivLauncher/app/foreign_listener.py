#!/usr/bin/env python3
"""A local socket listener of whatever user runs it, at the path given, that
answers every line as a running launcher does ("ok"). Says "ready PID" once
it listens; ends when killed, or after 60 s."""
import os
import signal
import socket
import sys

signal.alarm(60)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(16)
print("ready", os.getpid(), flush=True)
while True:
    connection, _ = server.accept()
    try:
        if connection.recv(256):
            connection.sendall(b"ok\n")
    except OSError:
        pass
    connection.close()
