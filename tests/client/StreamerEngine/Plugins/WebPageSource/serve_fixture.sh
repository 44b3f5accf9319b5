#!/bin/sh
# Serves the fixture pages on 127.0.0.1 at a free port, which the first line
# of output names ("Serving HTTP on 127.0.0.1 port N ..."); the request log is dropped.
exec python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$1" 2>/dev/null
