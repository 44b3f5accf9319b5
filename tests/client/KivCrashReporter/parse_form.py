#!/usr/bin/env python3
"""Parses a captured multipart/form-data body with the email package.

Usage: parse_form.py BODY CONTENT-TYPE
Prints one JSON object: "parts", a list of {name, filename, type, value or
size and hex}, in body order; "boundary"; "starts" (the body begins with
"--" boundary CR LF); "ends" (it ends with CR LF "--" boundary "--" CR LF).
"""
import email
import email.policy
import json
import sys

body = open(sys.argv[1], "rb").read()
content_type = sys.argv[2]
message = email.message_from_bytes(b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body,
                                   policy=email.policy.HTTP)
boundary = message.get_boundary()
parts = []
for part in message.iter_parts():
    payload = part.get_payload(decode=True)
    entry = {"name": part.get_param("name", header="content-disposition"),
             "filename": part.get_filename(),
             "type": part.get_content_type() if part.get("Content-Type") else None}
    if entry["filename"] is None:
        entry["value"] = payload.decode("utf-8")
    else:
        entry["size"] = len(payload)
        entry["hex"] = payload.hex()
    parts.append(entry)
print(json.dumps({"parts": parts, "boundary": boundary,
                  "starts": body.startswith(b"--" + boundary.encode() + b"\r\n"),
                  "ends": body.endswith(b"\r\n--" + boundary.encode() + b"--\r\n")}))
