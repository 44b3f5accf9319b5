#!/usr/bin/env python3
"""A stand-in of the download server for the update manager's tests, HTTPS on 127.0.0.1.

Usage: update_standin.py LOG CERT KEY
Prints the port on its first line, then serves until killed. Every request
is appended to LOG as one line: the method and the raw path with its query,
separated by a tab. Files come from the folder "files" beside LOG.

  /files/NAME         the file (404 when missing); NAME.sha256 likewise
  /redirect/NAME      302 to /files/NAME (a relative Location)
  /chain/N/NAME       302 to /chain/N-1/NAME; /chain/0/NAME is /redirect/NAME
  /to/NAME?url=U      302 to U
  /loop/NAME          302 to itself
  /status/N/NAME      status N
  /short/NAME         announces 10 bytes more than the file has, then closes
  /slow/NAME          the file's length announced, then one byte a second
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def answer(self, with_body):
        with Handler.log_lock, open(Handler.log_path, "a") as out:
            out.write("%s\t%s\n" % (self.command, self.path))
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        kind, rest = parts[0], parts[1:]
        if kind == "redirect":
            return self.redirect("/files/" + "/".join(rest))
        if kind == "chain":
            n = int(rest[0])
            name = "/".join(rest[1:])
            return self.redirect("/chain/%d/%s" % (n - 1, name) if n > 0 else "/redirect/" + name)
        if kind == "to":
            return self.redirect(urllib.parse.parse_qs(url.query)["url"][0])
        if kind == "loop":
            return self.redirect(url.path)
        if kind == "status":
            return self.send_body(int(rest[0]), b"status\n", with_body)
        name = os.path.basename("/".join(rest))
        path = os.path.join(Handler.folder, "files", name)
        if kind not in ("files", "short", "slow") or not name or not os.path.isfile(path):
            return self.send_body(404, b"missing\n", with_body)
        with open(path, "rb") as f:
            data = f.read()
        if kind == "files":
            return self.send_body(200, data, with_body)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data) + (10 if kind == "short" else 0)))
        if kind == "short":
            self.send_header("Connection", "close")
        self.end_headers()
        if not with_body:
            return
        try:
            if kind == "short":
                self.wfile.write(data)
                self.wfile.flush()
                self.close_connection = True
                return
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(1)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def send_body(self, code, body, with_body):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if with_body:
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    Handler.log_path = sys.argv[1]
    Handler.folder = os.path.dirname(os.path.abspath(sys.argv[1]))
    open(Handler.log_path, "w").close()
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
