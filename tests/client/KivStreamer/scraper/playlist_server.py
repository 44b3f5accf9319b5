#!/usr/bin/env python3
"""Serves the playlist fixtures on 127.0.0.1 (a free port, printed on the
first line of stdout) with each format's content type, and appends every
request line to the log file. Special paths: /stall (never answers within
the client's time), /endless (a body without end), /status/<code>,
/redirect?to=<url>; "?type=<content type>" overrides the type."""
import http.server
import os
import sys
import time
import urllib.parse

FIXTURES = sys.argv[1]
LOG = sys.argv[2]
TYPES = {
    ".pls": "audio/x-scpls",
    ".m3u": "audio/x-mpegurl",
    ".asx": "video/x-ms-asf",
    ".ram": "audio/x-pn-realaudio",
    ".smil": "application/smil",
    ".qtl": "application/x-quicktimeplayer",
    ".html": "text/html; charset=utf-8",
    ".txt": "text/plain",
    ".mp3": "audio/mpeg",
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self, body):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        with open(LOG, "a") as log:
            log.write("%s %s %s\n" % (self.command, self.path, self.headers.get("User-Agent", "")))
        if url.path == "/stall":
            time.sleep(30)
            return
        if url.path.startswith("/status/"):
            self.send_response(int(url.path[8:]))
            self.end_headers()
            return
        if url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.end_headers()
            return
        if url.path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", query.get("type", ["audio/x-mpegurl"])[0])
            self.end_headers()
            if body:
                line = b"http://127.0.0.1/endless/entry\n" * 1000
                try:
                    for _ in range(1000):
                        self.wfile.write(line)
                except (BrokenPipeError, ConnectionResetError):
                    pass
            return
        name = os.path.basename(url.path)
        path = os.path.join(FIXTURES, name)
        ext = os.path.splitext(name)[1]
        if not name or not os.path.isfile(path):
            self.send_response(404)
            self.end_headers()
            return
        data = open(path, "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", query.get("type", [TYPES.get(ext, "application/octet-stream")])[0])
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if body:
            self.wfile.write(data)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
