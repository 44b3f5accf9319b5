#!/usr/bin/env python3
"""A stand-in of the download server of the device definitions, on 127.0.0.1.

Usage: definitions_standin.py FOLDER LOG
Prints its port on the first line, then serves until killed. GET
/download/NAME answers FOLDER/NAME; every request is appended to LOG as
"METHOD PATH". The file FOLDER/mode (read on each request) picks the answer:
  ok        the file (the default)
  404       not found
  cut       the headers promise the whole file, half of it is sent, then the
            connection is dropped
  oversize  a 5 MiB body (an XML document)
"""
import http.server
import os
import socketserver
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        folder, log = self.server.folder, self.server.log
        with open(log, "a") as out:
            out.write("%s %s\n" % (self.command, self.path))
        try:
            with open(os.path.join(folder, "mode")) as f:
                mode = f.read().strip() or "ok"
        except OSError:
            mode = "ok"
        name = self.path.split("?")[0]
        if not name.startswith("/download/") or "/" in name[len("/download/"):]:
            mode = "404"
        path = os.path.join(folder, name[len("/download/"):])
        if mode != "oversize" and not os.path.isfile(path):
            mode = "404"
        if mode == "404":
            body = b"not here\n"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if mode == "oversize":
            body = b"<devices>" + b" " * (5 * 1024 * 1024) + b"</devices>"
        else:
            with open(path, "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "cut":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that gives up early (oversized bodies) is expected


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.folder, server.log = sys.argv[1], sys.argv[2]
    open(server.log, "a").close()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
