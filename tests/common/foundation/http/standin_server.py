#!/usr/bin/env python3
"""Canned HTTP answers for the stream client's tests, on 127.0.0.1.

Usage: standin_server.py LOG [CERT KEY] (with CERT and KEY it speaks https).
Prints the port on its first line, then serves until killed. Every request
is appended to the log file as one line: method, path and each header as
"Name: value", separated by tabs.

The path picks the answer; the query tunes it:
  /data        a body of `size` bytes (default 100000), byte i = (i*7 + i//251) % 256
               ranges=1      Accept-Ranges: bytes, and Range is honoured (206)
               ranges=none   Accept-Ranges: none
               kivseek=1     Accept-Kiv-Seek: seconds
               nolength=1    no Content-Length (the body ends with the connection)
               head405=1     HEAD is answered 405
               header=N:V    an extra response header (repeatable)
               full=1        a Range is ignored: 200 and the whole body
               shift=K       a Range is answered 206 from K bytes later than asked
               trickle=MS    the body is sent in 16 kB pieces, MS ms apart
               getstatus=N   a GET is answered with status N (HEAD as usual)
               silentrange=1 a request with Range is never answered
               type=T        Content-Type T instead of video/x-flv ("none": no Content-Type)
               length=TEXT   Content-Length TEXT as it stands (for HEAD requests)
               file=PATH     the body is that file's bytes (size is its length)
               cut=N         the body stops after N bytes and the connection is dropped
               stall=N       the body stops after N bytes and the connection stays open, silent
  /status/N    status N with a short text body
  /redirect/N  302 to /redirect/N-1 (relative), /redirect/0 is /data
  /loop        302 to /loop
  /to?url=U    302 to U
  /silent      the request is read and never answered
"""
import http.server
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


def body_byte(i):
    return (i * 7 + i // 251) % 256


def body(start, end):
    return bytes(body_byte(i) for i in range(start, end))


# The body repeats every 251 * 256 bytes: any stretch of it, even of a very
# long resource, is cut from two periods.
_PERIOD = body(0, 251 * 256)
_TWO_PERIODS = _PERIOD * 2


def write_body(out, start, end, trickle_ms):
    step = 16384 if trickle_ms else 65536
    at = start
    while at < end:
        n = min(step, end - at)
        offset = at % len(_PERIOD)
        out.write(_TWO_PERIODS[offset:offset + n])
        at += n
        if trickle_ms:
            out.flush()
            time.sleep(trickle_ms / 1000.0)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self):
        fields = [self.command, self.path] + ["%s: %s" % (k, v) for k, v in self.headers.items()]
        with Handler.log_lock, open(Handler.log_path, "a") as out:
            out.write("\t".join(fields) + "\n")

    def do_HEAD(self):
        self.record()
        self.answer(head=True)

    def do_GET(self):
        self.record()
        self.answer(head=False)

    def send_simple(self, code, text=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(text)

    def answer(self, head):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        one = lambda name, default=None: query.get(name, [default])[0]
        parts = url.path.strip("/").split("/")
        if parts[0] == "silent":
            time.sleep(60)
            return
        if parts[0] == "status":
            self.send_simple(int(parts[1]), b"error page\n")
            return
        if parts[0] == "loop":
            self.send_simple(302, headers=[("Location", "/loop")])
            return
        if parts[0] == "to":
            self.send_simple(302, headers=[("Location", one("url"))])
            return
        if parts[0] == "redirect":
            n = int(parts[1])
            target = "%d?%s" % (n - 1, url.query) if n > 1 else "/data?" + url.query
            self.send_simple(302, headers=[("Location", target)])
            return
        if parts[0] != "data":
            self.send_simple(404, b"no such thing\n")
            return
        if head and one("head405"):
            self.send_simple(405, b"no HEAD here\n")
            return
        if not head and one("getstatus"):
            self.send_simple(int(one("getstatus")), b"error page\n")
            return
        if self.headers.get("Range") and one("silentrange"):
            time.sleep(60)
            return
        served = None
        if one("file"):
            with open(one("file"), "rb") as f:
                served = f.read()
        size = len(served) if served is not None else int(one("size", "100000"))
        start, end, code = 0, size, 200
        extra = []
        if one("ranges") == "1":
            extra.append(("Accept-Ranges", "bytes"))
        elif one("ranges") == "none":
            extra.append(("Accept-Ranges", "none"))
        if one("kivseek"):
            extra.append(("Accept-Kiv-Seek", "seconds"))
        for h in query.get("header", []):
            name, _, value = h.partition(":")
            extra.append((name, value))
        wanted = self.headers.get("Range")
        if wanted and one("ranges") == "1" and not one("full"):
            first, _, last = wanted.split("=", 1)[1].partition("-")
            start = int(first) + int(one("shift", "0"))
            end = min(size, int(last) + 1) if last else size
            code = 206
        self.send_response(code)
        for k, v in extra:
            self.send_header(k, v)
        content_type = one("type", "video/x-flv")
        if content_type != "none":
            self.send_header("Content-Type", content_type)
        if code == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size))
        nolength = one("nolength")
        if nolength:
            self.send_header("Connection", "close")
        elif one("length") is not None:
            self.send_header("Content-Length", one("length"))
        else:
            self.send_header("Content-Length", str(end - start))
        self.end_headers()
        if head:
            return
        trickle = one("trickle")
        cut = one("cut")
        if cut is not None:
            end = min(end, start + int(cut))
        stall = one("stall")
        if stall is not None:
            end = min(end, start + int(stall))
        try:
            if served is not None:
                self.wfile.write(served[start:end])
            else:
                write_body(self.wfile, start, end, int(trickle) if trickle else 0)
        except (BrokenPipeError, ConnectionResetError):
            pass
        if stall is not None:
            self.wfile.flush()
            time.sleep(60)
            self.close_connection = True
            return
        if cut is not None:
            self.wfile.flush()
            self.close_connection = True
            return
        if nolength:
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    Handler.log_path = sys.argv[1]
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
