#!/usr/bin/env python3
"""A stand-in of the maker's web API for the launcher's tests, HTTPS on 127.0.0.1.

Usage: web_standin.py LOG CERT KEY
Prints the port on its first line, then serves until killed. Every request is
appended to LOG as one line: the method, the raw path with its query, then
each query item as the service decodes it (form decoding), "name: value",
all separated by tabs.

Accounts live in memory, seeded from accounts.json beside LOG when it exists:
  {"Anna": {"password": "pw", "active": true, "emails": ["a@example.org"]}}
Logins are found without letter case; replies give the stored spelling.

The first line of the file "mode" beside LOG, read at every request, changes
the replies:
  pieces     the body goes out in 5-byte pieces
  nostatus   a reply without a status element
  nologin    a successful login reply without its login attribute
  oldlogin   a successful login reply whose element carries oldlogin="x"
             before its login attribute
  markup     status 5 whose message holds markup and a second "</status>"
  latin1     status 5 whose message holds bytes that are not UTF-8
  status N   every call answers status N, message "Forced N"
  restricted the listings token is handed out restricted
  notoken    the listings token reply holds an empty token

A file "tls" beside LOG, read at start, holding "1.2" keeps the server to
TLS 1.2 (no TLS 1.3); each request line then ends with "!tls: " and the
version the connection uses.

The listings-token calls (tv.provider.titan.getToken / releaseToken) hand out
tokens "tok+" eight hex digits "/=" (characters that need percent-encoding in
a query) and take back only tokens handed out and not yet released.
"""
import http.server
import json
import os
import secrets
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

API_KEY = "4qz7wk2pmrtvx"
OK, MISSING, DENIED, INACTIVE = 0, 3, 5, 21
EXISTS, MISMATCH, BAD_EMAIL, BAD_LOGIN = 8, 10, 15, 23
BAD_KEY = 6


class State:
    lock = threading.Lock()
    accounts = {}
    sessions = {}
    tokens = set()

    @classmethod
    def find(cls, login):
        for stored, account in cls.accounts.items():
            if stored.lower() == (login or "").lower():
                return stored, account
        return None, None


def status_body(code, message, extra=""):
    if code == OK and not message:
        message = "OK"
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<rsp>\n<status code="%d" lang="en">%s</status>%s\n</rsp>\n'
            % (code, message, extra)).encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."
    pinned = False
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
        try:
            items = urllib.parse.parse_qsl(url.query, keep_blank_values=True, errors="strict")
        except UnicodeDecodeError:
            items = [("!undecodable", url.query)]
        if Handler.pinned:
            items.append(("!tls", self.connection.version()))
        with Handler.log_lock, open(Handler.log_path, "a", encoding="utf-8") as out:
            out.write("\t".join(["GET", self.path] + ["%s: %s" % item for item in items]) + "\n")
        query = dict(items)
        # By the last segment: account creation may live at another path.
        call = url.path.rsplit("/", 1)[-1]
        mode = self.mode()
        if mode.startswith("status "):
            n = int(mode.split()[1])
            body = status_body(n, "Forced %d" % n)
        elif mode == "nostatus":
            body = b'<?xml version="1.0" encoding="UTF-8"?>\n<rsp><user login="Anna"/></rsp>\n'
        elif mode == "markup":
            body = status_body(DENIED, "Wrong <b>password</b></status><note>ignored</note>")
        elif mode == "latin1":
            body = status_body(DENIED, "Mot de passe: ") .replace(b": </status>", b": \xe9t\xe9</status>")
        else:
            handler = getattr(self, "call_" + call.replace(".", "_"), None)
            if handler is None:
                self.send(404, b"no such call\n")
                return
            with State.lock:
                body = handler(query, mode)
        self.send(200, body, pieces=(mode == "pieces"))

    def send(self, code, body, pieces=False):
        self.send_response(code)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if not pieces:
                self.wfile.write(body)
                return
            for at in range(0, len(body), 5):
                self.wfile.write(body[at:at + 5])
                self.wfile.flush()
                time.sleep(0.002)
        except (BrokenPipeError, ConnectionResetError):
            pass

    # --- the calls --------------------------------------------------------

    def session_login(self, query):
        login = State.sessions.get(query.get("kivSessionId", ""))
        return State.find(login) if login else (None, None)

    def call_session_login(self, q, mode):
        if q.get("apiKey") != API_KEY:
            return status_body(BAD_KEY, "Invalid API key")
        if not q.get("l") or not q.get("password"):
            return status_body(MISSING, "Missing login or password")
        stored, account = State.find(q["l"])
        if account is None or account["password"] != q["password"]:
            return status_body(DENIED, "Invalid login or password")
        if not account.get("active", True):
            return status_body(INACTIVE, "Account not activated")
        session = secrets.token_hex(16)
        State.sessions[session] = stored
        user = "" if mode == "nologin" else '\n<user login="%s"/>' % stored
        if mode == "oldlogin":
            user = '\n<user oldlogin="x" login="%s"/>' % stored
        return status_body(OK, "", user + "\n<kivSessionId>%s</kivSessionId>" % session)

    def call_special_user_create(self, q, mode):
        if q.get("apiKey") != API_KEY:
            return status_body(BAD_KEY, "Invalid API key")
        login = q.get("lg", "")
        if not login or any(not (c.isalnum() or c in "._-") for c in login):
            return status_body(BAD_LOGIN, "Invalid login")
        if State.find(login)[1] is not None:
            return status_body(EXISTS, "This login already exists")
        if q.get("p1") != q.get("p2") or not q.get("p1"):
            return status_body(MISMATCH, "Passwords do not match")
        if "@" not in q.get("em", ""):
            return status_body(BAD_EMAIL, "Invalid e-mail address")
        State.accounts[login] = {"password": q["p1"], "active": True, "emails": [q["em"]],
                                 "tellme": q.get("tellme")}
        return status_body(OK, "")

    def call_user_changePassword(self, q, mode):
        stored, account = State.find(q.get("login"))
        if account is None or account["password"] != q.get("oldPassword"):
            return status_body(DENIED, "Invalid login or password")
        if q.get("newPassword1") != q.get("newPassword2") or not q.get("newPassword1"):
            return status_body(MISMATCH, "Passwords do not match")
        account["password"] = q["newPassword1"]
        return status_body(OK, "")

    def email_call(self, q, change):
        stored, account = self.session_login(q)
        if account is None:
            return status_body(DENIED, "Invalid session")
        return change(account, q.get("email", ""))

    def call_user_addEmail(self, q, mode):
        def change(account, email):
            if "@" not in email:
                return status_body(BAD_EMAIL, "Invalid e-mail address")
            account["emails"].append(email)
            return status_body(OK, "")
        return self.email_call(q, change)

    def call_user_removeEmail(self, q, mode):
        def change(account, email):
            if email not in account["emails"]:
                return status_body(BAD_EMAIL, "Unknown e-mail address")
            account["emails"].remove(email)
            return status_body(OK, "")
        return self.email_call(q, change)

    def call_setDefaultEmail(self, q, mode):
        def change(account, email):
            if email not in account["emails"]:
                return status_body(BAD_EMAIL, "Unknown e-mail address")
            account["emails"].remove(email)
            account["emails"].insert(0, email)
            return status_body(OK, "")
        return self.email_call(q, change)

    def call_sendEmailConfirmation(self, q, mode):
        def change(account, email):
            if email not in account["emails"]:
                return status_body(BAD_EMAIL, "Unknown e-mail address")
            return status_body(OK, "")
        return self.email_call(q, change)

    def call_user_getEmails(self, q, mode):
        stored, account = self.session_login(q)
        if account is None or stored.lower() != q.get("login", "").lower():
            return status_body(DENIED, "Invalid session")
        listed = "".join('<email address="%s" default="%d"/>' % (e, i == 0) for i, e in enumerate(account["emails"]))
        return status_body(OK, "", "\n<emails>%s</emails>" % listed)

    def titan_account(self, q):
        stored, account = State.find(q.get("login"))
        return account is not None and account["password"] == q.get("password")

    def call_tv_provider_titan_getToken(self, q, mode):
        if not self.titan_account(q):
            return status_body(DENIED, "Invalid login or password")
        if not q.get("zipcode"):
            return status_body(MISSING, "Missing zip code")
        if mode == "notoken":
            return status_body(OK, "", '\n<token restricted="false"></token>')
        token = "tok+%s/=" % secrets.token_hex(4)
        State.tokens.add(token)
        restricted = "true" if mode == "restricted" else "false"
        return status_body(OK, "", '\n<token restricted="%s">%s</token>' % (restricted, token))

    def call_tv_provider_titan_releaseToken(self, q, mode):
        if not self.titan_account(q):
            return status_body(DENIED, "Invalid login or password")
        if q.get("token") not in State.tokens:
            return status_body(MISSING, "Unknown token")
        State.tokens.discard(q["token"])
        return status_body(OK, "")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    Handler.log_path = sys.argv[1]
    Handler.folder = os.path.dirname(os.path.abspath(sys.argv[1]))
    open(Handler.log_path, "w").close()
    seed = os.path.join(Handler.folder, "accounts.json")
    if os.path.exists(seed):
        with open(seed, encoding="utf-8") as f:
            State.accounts = json.load(f)
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    try:
        with open(os.path.join(Handler.folder, "tls")) as f:
            if f.readline().strip() == "1.2":
                context.maximum_version = ssl.TLSVersion.TLSv1_2
                Handler.pinned = True
    except OSError:
        pass
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
