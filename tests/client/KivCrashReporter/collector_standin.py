#!/usr/bin/env python3
"""A stand-in of the crash collector for the reporter's tests, HTTPS on 127.0.0.1.

Usage: collector_standin.py LOG CERT KEY
Prints the port on its first line, then serves until killed. Every request is
appended to LOG as one line: the method, the path, then each header
"name: value", all separated by tabs. The body of the N-th POST (from 1) is
kept byte for byte as body-N.bin beside LOG, with its content type in
type-N.txt.

Files beside LOG, read at every request, change the replies:
  answer   the bytes of a successful answer (default "CrashID=bp-N\\n")
  mode     first line: "refuse" answers 503 "collector refused";
           "slow" waits 3 s before answering
Any dump bytes are accepted.
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time

LOG = sys.argv[1]
FOLDER = os.path.dirname(LOG)
lock = threading.Lock()
count = [0]


def read_beside(name):
    try:
        with open(os.path.join(FOLDER, name), "rb") as f:
            return f.read()
    except OSError:
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with lock:
            count[0] += 1
            n = count[0]
            with open(os.path.join(FOLDER, "body-%d.bin" % n), "wb") as f:
                f.write(body)
            with open(os.path.join(FOLDER, "type-%d.txt" % n), "w") as f:
                f.write(self.headers.get("Content-Type", ""))
            with open(LOG, "a") as f:
                fields = [self.command, self.path] + ["%s: %s" % (k, v) for k, v in self.headers.items()]
                f.write("\t".join(fields) + "\n")
        mode = (read_beside("mode") or b"").split(b"\n")[0].strip()
        if mode == b"slow":
            time.sleep(3)
        if mode == b"refuse":
            self.reply(503, b"collector refused")
            return
        answer = read_beside("answer")
        self.reply(200, answer if answer is not None else b"CrashID=bp-%d\n" % n)

    def reply(self, code, data):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except OSError:
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
