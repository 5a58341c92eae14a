"""Shared plumbing of the loopback HTTP simulators: a threaded server on
127.0.0.1 (a free port, printed as "PORT n"), a control API under /_sim/
(config, requests, reset) and a record of every other request."""
import json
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


def run(defaults, serve):
    state = SimState(defaults)
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(state, serve))
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass
    sys.exit(0)
