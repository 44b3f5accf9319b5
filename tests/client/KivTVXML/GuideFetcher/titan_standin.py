#!/usr/bin/env python3
"""A stand-in of the TV-listings data service for the guide grabber's tests, HTTPS on 127.0.0.1.

Usage: titan_standin.py LOG CERT KEY
Prints the port on its first line, then serves until killed. Every request is
appended to LOG as one line: "GET", the raw path with its query, then each
query item as decoded ("name: value"), separated by tabs.

A UUID is accepted only in the form the web-API stand-in hands out
("tok+" eight hex digits "/="), so a token that was not percent-encoded on the
way fails with ErrorCode 3.

The first line of the file "mode" beside LOG, read at every request, changes
the replies:
  gzip, deflate      the body compressed, with its Content-Encoding
  gzip-name          gzip with the file-name flag and a name
  gzip-badheader     a gzip body whose header is wrong
  gzip-short         a gzip header followed by 8 bytes
  gzip-broken        gzip whose deflate data is cut
  stall              half the body, then nothing for 30 s
  truncated          Content-Length larger than the body, then the connection closes
  noerrorcode        answers without ErrorCode
  notxml             a body that is not XML
  error N            ErrorCode N
  redirect-http      a redirect to the same path over plain http
  status N           HTTP status N
"""
import gzip
import http.server
import os
import re
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

TOKEN = re.compile(r"^tok\+[0-9a-f]{8}/=$")

STATIONS = ('<St s="1001" cs="KABC" rf="41" n="ABC" maj="2" min="1"/>'
            '<St s="1002" cs="A&amp;B" rf="4" n="A and B"/>'
            '<St s="1003" cs="WXYZ" rf="43" n="XYZ" maj="7" min="1"/>')

# Four schedules pass on the three stations (one names no programme); the
# texts hold every character XML must escape.
PROGRAMS = ('<Programs>'
            '<Pr p="P1" t="News &amp; &lt;Weather&gt; &quot;Live&quot; &apos;Now&apos;" te="Part &lt;1&gt; &amp; more"/>'
            '<Pr p="P2" t="Movie"/>'
            '<Pr p="P3" t="Late &amp; Loud"/>'
            '</Programs>')
SCHEDULES = ('<Schedules>'
             '<Sc p="P1" s="1001" st="30" et="90"/>'
             '<Sc p="P2" s="1002" st="60" et="120"/>'
             '<Sc p="P3" s="1003" st="0" et="60"/>'
             '<Sc p="P2" s="1003" st="60" et="180"/>'
             '<Sc p="PX" s="1001" st="200" et="210"/>'
             '</Schedules>')
SLICE_SCHEDULES = '<Schedules><Sc p="P2" s="1001" st="0" et="120"/></Schedules>'


def answer(root, inner, mode):
    code = "" if mode == "noerrorcode" else "<ErrorCode>%s</ErrorCode>" % (
        mode.split()[1] if mode.startswith("error ") else "0")
    return ('<?xml version="1.0" encoding="utf-8"?>\n<%s>%s%s</%s>\n' % (root, code, inner, root)).encode("utf-8")


def gzip_named(body):
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = raw.compress(body) + raw.flush()
    header = b"\x1f\x8b\x08\x08" + struct.pack("<I", 0) + b"\x00\x03" + b"answer.xml\x00"
    return header + data + struct.pack("<II", zlib.crc32(body) & 0xffffffff, len(body) & 0xffffffff)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def mode(self):
        try:
            with open(os.path.join(Handler.folder, "mode")) as f:
                return f.readline().strip()
        except OSError:
            return ""

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        items = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        with Handler.log_lock, open(Handler.log_path, "a", encoding="utf-8") as out:
            out.write("\t".join(["GET", self.path] + ["%s: %s" % item for item in items]) + "\n")
        q = dict(items)
        mode = self.mode()
        if mode.startswith("status "):
            self.send(int(mode.split()[1]), b"refused\n", mode)
            return
        if mode == "redirect-http":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d%s" % (self.server.server_address[1], self.path))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        call = url.path.rsplit("/", 1)[-1]
        if not url.path.startswith("/dataservice.asmx/") or call not in (
                "RegisterUser", "RequestLineupData", "RequestProgramData", "RequestProgramDataSlice"):
            self.send(404, b"no such call\n", "")
            return
        if not TOKEN.match(q.get("UUID", "")):
            self.send(200, answer("Error", "", "error 3"), mode)
            return
        if call == "RegisterUser":
            records = "".join(
                "<ProviderRecord><ProviderId>%s</ProviderId><ServiceType>%s</ServiceType>"
                "<Description>%s</Description><City>%s</City></ProviderRecord>" % r for r in [
                    ("L1", "cable", "Comcast", "Springfield"),
                    ("L2", "", "KABC ATSC (digital) Broadcast", ""),
                    ("L3", "satellite", "DISH Network - Pacific Time Zone", ""),
                    ("L4", "satellite", "DISH Network - Eastern Time Zone", ""),
                    ("L5", "broadcast", "Antenna ATSC", "Shelbyville")])
            body = answer("RegisterUserResponse", records, mode)
        elif call == "RequestLineupData":
            body = answer("LineupData", STATIONS, mode)
        else:
            date = q.get("StartDate", "2000-01-01")
            schedules = SLICE_SCHEDULES if call == "RequestProgramDataSlice" else SCHEDULES
            body = answer("ProgramDataResponse", "<ProgramData><BaseTime>%sT00:00:00</BaseTime><Stations>%s</Stations>%s%s"
                          "</ProgramData>" % (date, STATIONS, PROGRAMS, schedules), mode)
            time.sleep(0.15)  # long enough for two updates to overlap
        if mode == "notxml":
            body = b"this is not xml at all\n"
        self.send(200, body, mode)

    def send(self, code, body, mode):
        encoding = None
        if mode in ("gzip", "gzip-badheader", "gzip-short", "gzip-broken"):
            encoding = "gzip"
            body = gzip.compress(body)
            if mode == "gzip-badheader":
                body = b"\x1f\x8c" + body[2:]
            elif mode == "gzip-short":
                body = body[:10] + b"\x00" * 8
            elif mode == "gzip-broken":
                body = body[:len(body) // 2] + body[-8:]
        elif mode == "gzip-name":
            encoding, body = "gzip", gzip_named(body)
        elif mode == "deflate":
            raw = zlib.compressobj(9, zlib.DEFLATED, -15)
            encoding, body = "deflate", raw.compress(body) + raw.flush()
        self.send_response(code)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        if encoding:
            self.send_header("Content-Encoding", encoding)
        extra = 100 if mode == "truncated" else 0
        self.send_header("Content-Length", str(len(body) + extra))
        self.end_headers()
        try:
            if mode == "stall":
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                time.sleep(30)
                return
            self.wfile.write(body)
            if mode == "truncated":
                self.wfile.flush()
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    Handler.log_path = sys.argv[1]
    Handler.folder = os.path.dirname(os.path.abspath(sys.argv[1]))
    open(Handler.log_path, "w").close()
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
