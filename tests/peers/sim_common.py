"""Shared plumbing of the loopback HTTP simulators: a threaded server on
127.0.0.1 (a free port, printed as "PORT n"), a control API under /_sim/
(config, requests) and a record of every other request.

With SIM_TLS_DIR set, a test CA and a certificate for 127.0.0.1 are made
there (ca.pem is what the client trusts) and the same port speaks TLS to
clients that open with a TLS handshake, plain HTTP to the others."""
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit


class SimState:
    def __init__(self, defaults):
        self.lock = threading.Lock()
        self.defaults = defaults
        self.config = json.loads(json.dumps(defaults))
        self.requests = []

    def set_config(self, cfg):
        merged = json.loads(json.dumps(self.defaults))
        merged.update(cfg)
        with self.lock:
            self.config = merged
            self.requests = []


def make_handler(state, serve):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def _body(self):
            n = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(n) if n else b""

        def send(self, status, body, content_type="application/json", headers=None, reason=None):
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode()
            elif isinstance(body, str):
                body = body.encode()
            self.send_response(status, reason)
            if content_type is not None:
                self.send_header("Content-Type", content_type)
            for k, v in (headers or {}).items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def handle_any(self):
            body = self._body()
            parts = urlsplit(self.path)
            if parts.path.startswith("/_sim/"):
                return self.control(parts.path, body)
            with state.lock:
                state.requests.append({
                    "method": self.command,
                    "path": parts.path,
                    "query": parts.query,
                    "headers": [[k.lower(), v] for k, v in self.headers.items()],
                    "body": body.decode("utf-8", "replace"),
                    "tls": isinstance(self.connection, ssl.SSLSocket),
                })
                cfg = state.config
            serve(self, cfg, self.command, parts.path, parts.query, body)

        def control(self, path, body):
            if path == "/_sim/config":
                state.set_config(json.loads(body or b"{}"))
                return self.send(200, {"ok": True})
            if path == "/_sim/requests":
                with state.lock:
                    return self.send(200, state.requests)
            return self.send(404, {"detail": "unknown control"})

        do_GET = do_POST = do_PATCH = do_PUT = do_DELETE = do_OPTIONS = handle_any

    return Handler


def send_fail(h, fail):
    """A configured failure answer {status, body, content_type, truncate};
    with truncate the head promises more body than is sent and the
    connection closes after it."""
    body = fail.get("body", "")
    if isinstance(body, (dict, list)):
        body = json.dumps(body)
    body = body.encode()
    if fail.get("truncate"):
        h.send_response(fail.get("status", 200))
        h.send_header("Content-Type", fail.get("content_type", "application/json"))
        h.send_header("Content-Length", str(len(body) + 1000))
        h.end_headers()
        h.wfile.write(body)
        h.wfile.flush()
        h.close_connection = True
        return
    h.send(fail.get("status", 500), body, fail.get("content_type", "application/json"))


def make_tls_context(folder):
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "1", "-subj", "/CN=Tessaline test CA")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "1", "-extfile", "san.ext")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    return ctx


class SniffingServer(ThreadingHTTPServer):
    tls = None

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.tls is not None:
            sock.settimeout(5)
            try:
                first = sock.recv(1, socket.MSG_PEEK)
                if first == b"\x16":
                    sock = self.tls.wrap_socket(sock, server_side=True)
            except (OSError, ssl.SSLError):
                pass
            sock.settimeout(None)
        return sock, addr


def run(defaults, serve):
    state = SimState(defaults)
    server = SniffingServer(("127.0.0.1", 0), make_handler(state, serve))
    if os.environ.get("SIM_TLS_DIR"):
        server.tls = make_tls_context(os.environ["SIM_TLS_DIR"])
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass
    sys.exit(0)
