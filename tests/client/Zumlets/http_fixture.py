#!/usr/bin/env python3
"""A local HTTP server for the widget fetch tests, on 127.0.0.1 and a free
port, which it prints first. Paths: /body (a body with a zero byte), /loop
(redirects to itself for ever), /hop (one redirect to /body), /file (a
redirect to a file address), /hang (never answers), /big (4096 bytes),
/missing (404). It ends when its standard input closes."""
import http.server
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def _send(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/body":
            self._send(200, b"before\x00after")
        elif self.path == "/loop":
            self._send(302, headers=[("Location", "/loop")])
        elif self.path == "/hop":
            self._send(301, headers=[("Location", "/body")])
        elif self.path == "/file":
            self._send(302, headers=[("Location", "file:///etc/passwd")])
        elif self.path == "/hang":
            time.sleep(600)
        elif self.path == "/big":
            self._send(200, b"x" * 4096)
        else:
            self._send(404, b"none")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
