#!/usr/bin/env python3
"""Stand-in for the profile host on 127.0.0.1: serves one file as
/xml/KivDMS.xml with Last-Modified, answers 304 to an If-Modified-Since not
older than the file, and logs one line per request:
"<path> <If-Modified-Since or -> <User-Agent> <status>".
Arguments: the file to serve, the log file, the file to write the port to."""
import email.utils
import http.server
import os
import sys

served, log_path, port_path = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        since = self.headers.get("If-Modified-Since")
        status = 404
        body = b""
        if self.path == "/xml/KivDMS.xml":
            mtime = int(os.path.getmtime(served))
            status = 200
            if since:
                try:
                    if int(email.utils.parsedate_to_datetime(since).timestamp()) >= mtime:
                        status = 304
                except (TypeError, ValueError):
                    pass
            if status == 200:
                with open(served, "rb") as f:
                    body = f.read()
        with open(log_path, "a") as log:
            log.write("%s %s %s %d\n" % (self.path, since or "-", self.headers.get("User-Agent", "-"), status))
        self.send_response(status)
        if status == 200:
            self.send_header("Last-Modified", email.utils.formatdate(os.path.getmtime(served), usegmt=True))
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_path + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_path + ".part", port_path)
server.serve_forever()
