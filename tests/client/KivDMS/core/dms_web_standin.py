#!/usr/bin/env python3
"""A stand-in of the web API calls the media server makes, HTTPS on 127.0.0.1.

Usage: dms_web_standin.py LOG CERT KEY
Prints the port on its first line, then serves until killed. Every request is
appended to LOG as one line: "GET", the raw path with its query, then each
query item decoded, "name: value", separated by tabs.

session.login takes the key 4qz7wk2pmrtvx, the login "anna" and the digest
in the file "digest" beside LOG, and hands out a new session id each time.
media.search and media.getExternalSources answer code 7 without a valid sid.
The first line of the file "mode" beside LOG changes the replies:
  expire     every call but the login answers 7
  notxml     media.search answers text that is not XML
  badlogin   the login answers code 5
  notfound   media.search answers HTTP 404
"""
import http.server
import os
import secrets
import socketserver
import ssl
import sys
import threading
import urllib.parse

API_KEY = "4qz7wk2pmrtvx"


def frame(code, desc, response=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<rsp><status code="%d" desc="%s"/>'
            '<response>%s</response></rsp>\n' % (code, desc, response)).encode("utf-8")


SEARCH = ('<searchResult groupCount="2" itemCount="3">'
          '<group field="album" value="A &quot;1&quot;" title="A1" itemCount="4"/>'
          '<group field="album" value="B" title="B"/>'
          '<item kivMediumId="Z1"><field name="mediaType">web.audio</field>'
          '<field name="title">One</field><field name="streamUrl">http://x/1.mp3</field></item>'
          '<item kivMediumId="Z2"><field name="mediaType">web.video</field><field name="title">Two</field></item>'
          '<item kivMediumId="Z3"><field name="title">Old</field><field name="title">Three</field>'
          '<field name="mediaType">web.video</field><field name="streamUrl">http://x/3.flv</field></item>'
          '</searchResult>')

SOURCES = ('<externalSources>'
           '<source value="s1" title="Source 1" mediaType="video">'
           '<requestType value="b" title="Bee"/><requestType value="a"/>'
           '<requestType value="c" title="Cee" search="Required"/>'
           '<requestType value="b" title="Bee 2"/></source>'
           '<source value="s2" title="Locked" mediaType="video" requiresLogin="yes"/>'
           '<source value="s3" title="Open" mediaType="video" requiresLogin=""/>'
           '</externalSources>')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."
    log_path = None
    lock = threading.Lock()
    sessions = set()

    def log_message(self, *args):
        pass

    def read(self, name):
        try:
            with open(os.path.join(Handler.folder, name)) as f:
                return f.readline().strip()
        except OSError:
            return ""

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        items = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        with Handler.lock, open(Handler.log_path, "a", encoding="utf-8") as out:
            out.write("\t".join(["GET", self.path] + ["%s: %s" % item for item in items]) + "\n")
        q = dict(items)
        call = url.path.rsplit("/", 1)[-1]
        mode = self.read("mode")
        with Handler.lock:
            valid = q.get("sid") in Handler.sessions
            if call == "session.login":
                if mode == "badlogin" or q.get("apiKey") != API_KEY or q.get("l") != "anna" \
                        or q.get("passwordSHA1") != self.read("digest"):
                    body = frame(5, "Invalid login")
                else:
                    sid = "sid" + secrets.token_hex(8)
                    Handler.sessions.add(sid)
                    body = frame(0, "OK", "<kivSession><kivSessionId>%s</kivSessionId></kivSession>" % sid)
            elif mode == "expire" or not valid:
                body = frame(7, "Session expired")
            elif call == "media.search" and mode == "notfound":
                body = None
            elif call == "media.search":
                body = b"this is not xml <" if mode == "notxml" else frame(0, "OK", SEARCH)
            elif call == "media.getExternalSources":
                body = frame(0, "OK", SOURCES)
            else:
                self.send(404, b"no such call\n")
                return
        if body is None:
            self.send(404, b"not here\n")
            return
        self.send(200, body)

    def send(self, code, body):
        self.send_response(code)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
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
