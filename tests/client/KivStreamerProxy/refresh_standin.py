#!/usr/bin/env python3
"""A stand-in of the web service's session refresh, HTTPS on 127.0.0.1.

Usage: refresh_standin.py LOG CERT KEY
Prints the port on its first line, then serves until killed. Every request is
appended to LOG as one line: the seconds since 1970 (with fractions), a tab,
then the raw path with its query.

The first line of the file "mode" beside LOG, read at every request, picks
the answer: absent or "ok" status 0, "refused" status 5, "junk" a body that
is not XML.
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        with Handler.lock, open(Handler.log_path, "a") as log:
            log.write("%.3f\t%s\n" % (time.time(), self.path))
        try:
            with open(os.path.join(os.path.dirname(Handler.log_path), "mode")) as f:
                mode = f.readline().strip()
        except OSError:
            mode = "ok"
        if mode == "junk":
            body = b"<html>nothing for you</html"
        else:
            code = 5 if mode == "refused" else 0
            body = ('<?xml version="1.0" encoding="UTF-8"?>\n<rsp>\n<status code="%d" lang="en">OK</status>\n</rsp>\n'
                    % code).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    Handler.log_path = sys.argv[1]
    open(Handler.log_path, "a").close()
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
