#!/usr/bin/python3
"""Loopback SMTP servers for the notification tests (Debian's aiosmtpd).

Listeners, each on a free 127.0.0.1 port:
  plain           no TLS, no AUTH
  plain_starttls  offers STARTTLS but does not require it
  starttls        requires STARTTLS before anything else
  implicit        TLS from the first byte
  auth            PLAIN/LOGIN over plain text; user "u", password " p "
                  (anything else: 535)
  rcpt_busy       answers 450 to every RCPT
  smtputf8        offers SMTPUTF8 (and 8BITMIME)
  smtputf8_7bit   offers SMTPUTF8 but not 8BITMIME

Certificates come from a CA made at start ("ca"); "other_ca" signed
nothing, so trusting it makes the server untrusted. A control server
(HTTP, "control") answers GET /messages, GET /auths and POST /reset.
Prints one JSON line with the ports and CA paths; stops when standard
input closes.
"""
import asyncio
import json
import logging
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import warnings
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USER, PASSWORD = "u", " p "

lock = threading.Lock()
messages = []
auths = []


def openssl(folder, *args):
    subprocess.run(["openssl"] + list(args), cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(folder):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl(folder, "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "1",
            "-subj", "/CN=Tessaline SMTP test CA")
    openssl(folder, "req", "-x509", *ec, "-keyout", "other.key", "-out", "other.pem", "-days", "1",
            "-subj", "/CN=Unrelated test CA")
    openssl(folder, "req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl(folder, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "1", "-extfile", "san.ext")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    return ctx


class Recorder:
    def __init__(self, name):
        self.name = name

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.name == "rcpt_busy":
            return "450 4.2.1 Mailbox busy, try later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        content = envelope.content
        if isinstance(content, bytes):
            content = content.decode("utf-8", "replace")
        with lock:
            messages.append({
                "server": self.name,
                "mail_from": envelope.mail_from,
                "rcpt_tos": list(envelope.rcpt_tos),
                "mail_options": list(envelope.mail_options),
                "data": content,
                "tls": server.transport.get_extra_info("ssl_object") is not None,
                "authenticated": bool(session.authenticated),
            })
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = False
    if isinstance(auth_data, LoginPassword):
        login = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        with lock:
            auths.append({"mechanism": mechanism, "login": login, "password": password})
        ok = login == USER and password == PASSWORD
    return AuthResult(success=ok, handled=False)


def free_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    s.setblocking(False)
    return s


class Control(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, value):
        body = json.dumps(value).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with lock:
            if self.path == "/messages":
                return self.answer(messages)
            if self.path == "/auths":
                return self.answer(auths)
        self.send_error(404)

    def do_POST(self):
        if self.path == "/reset":
            with lock:
                messages.clear()
                auths.clear()
            return self.answer({})
        self.send_error(404)


def main():
    # The AUTH-over-plain-text listener is meant; keep stderr for real faults.
    warnings.filterwarnings("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    folder = tempfile.mkdtemp(prefix="smtp-peers-")
    tls = make_certs(folder)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory(name, **kw):
        base = dict(hostname="peer.test", ident="Tessaline test peer", loop=loop)
        base.update(kw)
        return lambda: SMTP(Recorder(name), **base)

    listeners = {
        "plain": (factory("plain"), None),
        "plain_starttls": (factory("plain_starttls", tls_context=tls), None),
        "starttls": (factory("starttls", tls_context=tls, require_starttls=True), None),
        "implicit": (factory("implicit"), tls),
        "auth": (factory("auth", authenticator=authenticator, auth_require_tls=False,
                         auth_required=True), None),
        "rcpt_busy": (factory("rcpt_busy"), None),
        "smtputf8": (factory("smtputf8", enable_SMTPUTF8=True), None),
        # Decoded data is what makes aiosmtpd leave 8BITMIME out of its EHLO.
        "smtputf8_7bit": (factory("smtputf8_7bit", enable_SMTPUTF8=True, decode_data=True), None),
    }
    ports = {}
    for name, (make, ssl_ctx) in listeners.items():
        sock = free_socket()
        ports[name] = sock.getsockname()[1]
        loop.run_until_complete(loop.create_server(make, sock=sock, ssl=ssl_ctx))

    control = ThreadingHTTPServer(("127.0.0.1", 0), Control)
    control.daemon_threads = True
    threading.Thread(target=control.serve_forever, daemon=True).start()
    ports["control"] = control.server_address[1]
    ports["ca"] = os.path.join(folder, "ca.pem")
    ports["other_ca"] = os.path.join(folder, "other.pem")

    def watch_stdin():
        sys.stdin.read()
        shutil.rmtree(folder, ignore_errors=True)
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print(json.dumps(ports), flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
