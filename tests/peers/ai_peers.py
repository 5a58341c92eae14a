#!/usr/bin/python3
"""Loopback stand-ins for the outside AI services, for tests only.

One process serves plain HTTP and HTTPS (a self-signed certificate made at
start) on free 127.0.0.1 ports and prints one JSON line when ready:

    {"http": 41234, "https": 41235, "cert": "/tmp/.../cert.pem"}

It stops when its standard input closes (or on SIGTERM).

Built-in answers, shaped like the public APIs:
  POST .../chat/completions          OpenAI-compatible chat ("pong")
  GET  .../models                    OpenAI-compatible model list
  POST .../messages                  Anthropic-style messages (needs x-api-key)
  POST .../models/<m>:generateContent  Gemini-style (needs x-goog-api-key)
  POST /api/generate, GET /api/tags  Ollama
  POST .../embeddings, /api/embed    OpenAI- and Ollama-style embeddings
  POST .../rerank                    rerank results

Control endpoints (never recorded):
  GET  /__peer/requests   every request so far: method, path, query, headers, body
  POST /__peer/reset      forget requests, scripts and settings
  POST /__peer/config     {"require_key": "sk-..."}: chat, models, embeddings and
                          rerank answer 401 unless "Authorization: Bearer <key>".
                          Embedding switches: "embed_dims" (vector length, 8),
                          "embed_delay_ms", "embed_fail_containing" (500 when an
                          input holds that text), "embed_count_delta" (vectors
                          added (+) or dropped (-) from the answer), "embed_order":
                          "reversed" (`data` items last index first).
                          Rerank switches: "rerank_style" "cohere" (results with
                          relevance_score), "jina" (results with document text) or
                          "generic" (data with document.index and score);
                          "rerank_reverse": true scores the documents in reverse
                          order of arrival (the last one best).
  POST /__peer/script     {"path": "/x", "answers": [answer, ...]}: requests to that
                          path (any method) take the answers in turn, the last repeats;
                          an answer with "when": "text" is kept for the requests whose
                          body holds that text (the first such answer wins).
An answer: {"status": 200, "reason": "OK", "headers": [["Name", "value"], ...],
  "body": "text" | "body_b64": "..." | "size": N (N bytes "a") | "json": {...} |
  "chat": {"content": "...", "finish_reason": "length"} |
  "messages_api": {"text": "...", "stop_reason": "max_tokens"},
  "html": true (an HTML error page as body), "head_delay_ms": N, "body_delay_ms": N,
  "drop": true (close without answering), "no_length": true (no Content-Length:
  the body ends when the connection closes)}
"""

import base64
import hashlib
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

REASONS = {
    200: "OK", 201: "Created", 204: "No Content", 299: "", 300: "Multiple Choices",
    301: "Moved Permanently", 302: "Found", 303: "See Other", 307: "Temporary Redirect",
    308: "Permanent Redirect", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden",
    404: "Not Found", 429: "Too Many Requests", 500: "Internal Server Error",
    502: "Bad Gateway", 503: "Service Unavailable",
}

HTML_PAGE = ("<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>"
             "<h1>Bad Gateway</h1><p>The upstream server returned an invalid response."
             "</p><hr><address>nginx</address></body></html>")


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.requests = []
        self.scripts = {}
        self.require_key = None
        self.config = {}

    def setting(self, name, default=None):
        with self.lock:
            return self.config.get(name, default)


STATE = State()


def vector_for(text, dims):
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    return [round((digest[i % len(digest)] - 128) / 128.0, 6) for i in range(dims)]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ai-peer"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any()

    do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = do_GET

    # ---- plumbing ----

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send_raw(self, status, reason, headers, body, head_delay_ms=0, body_delay_ms=0, no_length=False):
        if head_delay_ms:
            time.sleep(head_delay_ms / 1000.0)
        if reason is None:
            reason = REASONS.get(status, "")
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        names = {n.lower() for n, _ in headers}
        lines = [head.encode("latin-1")]
        for name, value in headers:
            raw = value if isinstance(value, bytes) else value.encode("utf-8")
            lines.append(name.encode("latin-1") + b": " + raw + b"\r\n")
        if "content-length" not in names and not no_length:
            lines.append(b"Content-Length: %d\r\n" % len(body))
        lines.append(b"Connection: close\r\n\r\n")
        self.close_connection = True
        try:
            self.wfile.write(b"".join(lines))
            self.wfile.flush()
            if body_delay_ms and body:
                # A slow body: the first byte now, the rest after the delay.
                self.wfile.write(body[:1])
                self.wfile.flush()
                time.sleep(body_delay_ms / 1000.0)
                self.wfile.write(body[1:])
            else:
                self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def send_json(self, status, value, extra_headers=()):
        body = json.dumps(value, ensure_ascii=False).encode("utf-8")
        headers = [("Content-Type", "application/json; charset=utf-8")] + list(extra_headers)
        self.send_raw(status, None, headers, body)

    def authorised(self):
        with STATE.lock:
            key = STATE.require_key
        if key is None:
            return True
        if self.headers.get("Authorization", "") == "Bearer " + key:
            return True
        self.send_json(401, {"error": {"message": "Incorrect API key provided", "type": "invalid_request_error"}})
        return False

    # ---- dispatch ----

    def handle_any(self):
        parts = urlsplit(self.path)
        path, query = parts.path, parts.query
        body = self.read_body()
        if path.startswith("/__peer/"):
            return self.control(path, body)
        with STATE.lock:
            STATE.requests.append({
                "method": self.command,
                "path": path,
                "query": query,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            })
            script = STATE.scripts.get(path)
            answer = None
            if script:
                text = body.decode("utf-8", "replace")
                keyed = [a for a in script if "when" in a]
                turns = [a for a in script if "when" not in a]
                answer = next((a for a in keyed if a["when"] in text), None)
                if answer is None and turns:
                    answer = turns[0]
                    if len(turns) > 1:
                        script.remove(answer)
        if answer is not None:
            return self.scripted(answer, body)
        return self.builtin(path, body)

    def control(self, path, body):
        if path == "/__peer/requests":
            with STATE.lock:
                return self.send_json(200, STATE.requests)
        payload = json.loads(body.decode("utf-8") or "{}")
        with STATE.lock:
            if path == "/__peer/reset":
                STATE.reset()
            elif path == "/__peer/config":
                if "require_key" in payload:
                    STATE.require_key = payload.get("require_key")
                STATE.config.update({k: v for k, v in payload.items() if k != "require_key"})
            elif path == "/__peer/script":
                STATE.scripts[payload["path"]] = list(payload["answers"])
            else:
                return self.send_json(404, {"error": "unknown control"})
        self.send_json(200, {"ok": True})

    def scripted(self, a, request_body):
        if a.get("drop"):
            if a.get("head_delay_ms"):
                time.sleep(a["head_delay_ms"] / 1000.0)
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        status = int(a.get("status", 200))
        headers = [tuple(h) for h in a.get("headers", [])]
        names = {n.lower() for n, _ in headers}
        if "json" in a:
            body = json.dumps(a["json"], ensure_ascii=False).encode("utf-8")
            default_type = "application/json"
        elif "chat" in a:
            chat = a["chat"]
            body = json.dumps({
                "id": "chatcmpl-peer", "object": "chat.completion", "model": self.model_of(request_body),
                "choices": [{"index": 0, "message": {"role": "assistant", "content": chat.get("content", "")},
                             "finish_reason": chat.get("finish_reason", "stop")}],
            }, ensure_ascii=False).encode("utf-8")
            default_type = "application/json"
        elif "messages_api" in a:
            m = a["messages_api"]
            body = json.dumps({
                "id": "msg_peer", "type": "message", "role": "assistant", "model": self.model_of(request_body),
                "content": [{"type": "text", "text": m.get("text", "")}],
                "stop_reason": m.get("stop_reason", "end_turn"),
            }, ensure_ascii=False).encode("utf-8")
            default_type = "application/json"
        elif a.get("html"):
            body = HTML_PAGE.encode("utf-8")
            default_type = "text/html"
        elif "body_b64" in a:
            body = base64.b64decode(a["body_b64"])
            default_type = None
        elif "size" in a:
            body = b"a" * int(a["size"])
            default_type = "text/plain"
        else:
            body = a.get("body", "").encode("utf-8")
            default_type = "text/plain; charset=utf-8" if body else None
        if default_type and "content-type" not in names:
            headers.append(("Content-Type", default_type))
        self.send_raw(status, a.get("reason"), headers, body,
                      int(a.get("head_delay_ms", 0)), int(a.get("body_delay_ms", 0)),
                      bool(a.get("no_length")))

    @staticmethod
    def model_of(body):
        try:
            return json.loads(body.decode("utf-8")).get("model", "peer-model")
        except (ValueError, AttributeError):
            return "peer-model"

    def builtin(self, path, body):
        try:
            req = json.loads(body.decode("utf-8")) if body else {}
        except ValueError:
            req = {}
        if not isinstance(req, dict):
            req = {}
        post = self.command == "POST"
        if post and path.endswith("/chat/completions"):
            if not self.authorised():
                return
            return self.send_json(200, {
                "id": "chatcmpl-peer", "object": "chat.completion", "model": req.get("model", ""),
                "choices": [{"index": 0, "message": {"role": "assistant", "content": "pong"},
                             "finish_reason": "stop"}],
                "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2},
            })
        if self.command == "GET" and path.endswith("/models"):
            if not self.authorised():
                return
            return self.send_json(200, {"object": "list", "data": [
                {"id": "gpt-peer", "object": "model"}, {"id": "gpt-peer-mini", "object": "model"}]})
        if post and path.endswith(":generateContent"):
            if not self.headers.get("x-goog-api-key"):
                return self.send_json(401, {"error": {"code": 401, "message": "API key not valid"}})
            return self.send_json(200, {"candidates": [{"content": {"parts": [{"text": "pong"}], "role": "model"}}]})
        if post and path.endswith("/messages"):
            if not self.headers.get("x-api-key"):
                return self.send_json(401, {"type": "error", "error": {
                    "type": "authentication_error", "message": "invalid x-api-key"}})
            if self.headers.get("anthropic-version") != "2023-06-01":
                return self.send_json(400, {"type": "error", "error": {
                    "type": "invalid_request_error", "message": "anthropic-version header is required"}})
            return self.send_json(200, {
                "id": "msg_peer", "type": "message", "role": "assistant", "model": req.get("model", ""),
                "content": [{"type": "text", "text": "pong"}], "stop_reason": "end_turn"})
        if post and path == "/api/generate":
            return self.send_json(200, {"model": req.get("model", ""), "response": "pong", "done": True})
        if self.command == "GET" and path == "/api/tags":
            return self.send_json(200, {"models": [{"name": "llama3:8b", "model": "llama3:8b"},
                                                   {"name": "qwen2:7b", "model": "qwen2:7b"}]})
        if post and (path == "/api/embed" or path.endswith("/embeddings")):
            return self.embeddings(path, req)
        if post and path.endswith("/rerank"):
            return self.rerank(req)
        self.send_json(404, {"error": {"message": "no route for %s %s" % (self.command, path)}})


    def embeddings(self, path, req):
        ollama = path == "/api/embed"
        if not ollama and not self.authorised():
            return
        delay = int(STATE.setting("embed_delay_ms", 0))
        if delay:
            time.sleep(delay / 1000.0)
        inputs = req.get("input", [])
        inputs = [inputs] if isinstance(inputs, str) else inputs
        marker = STATE.setting("embed_fail_containing")
        if marker and any(marker in str(t) for t in inputs):
            return self.send_json(500, {"error": {"message": "embedding backend failed"}})
        dims = int(STATE.setting("embed_dims", 0) or req.get("dimensions") or 8)
        vectors = [vector_for(str(t), dims) for t in inputs]
        delta = int(STATE.setting("embed_count_delta", 0))
        if delta > 0:
            vectors += [vector_for("extra%d" % i, dims) for i in range(delta)]
        elif delta < 0:
            vectors = vectors[:max(0, len(vectors) + delta)]
        if ollama:
            return self.send_json(200, {"model": req.get("model", ""), "embeddings": vectors})
        data = [{"object": "embedding", "index": i, "embedding": v} for i, v in enumerate(vectors)]
        if STATE.setting("embed_order") == "reversed":
            data.reverse()
        return self.send_json(200, {"object": "list", "model": req.get("model", ""), "data": data})

    def rerank(self, req):
        if not self.authorised():
            return
        query = str(req.get("query", ""))
        docs = req.get("documents", [])
        texts = [d if isinstance(d, str) else str(d.get("text", "")) for d in docs]
        if STATE.setting("rerank_reverse"):
            scores = [round((i + 1) / (len(texts) or 1), 6) for i in range(len(texts))]
        else:
            scores = [round(len(set(query) & set(t)) / (len(set(query)) or 1), 6) for t in texts]
        order = sorted(range(len(texts)), key=lambda i: -scores[i])
        top = req.get("top_n")
        if isinstance(top, int):
            order = order[:top]
        style = STATE.setting("rerank_style", "cohere")
        if style == "jina":
            results = [{"index": i, "document": {"text": texts[i]}, "relevance_score": scores[i]} for i in order]
            return self.send_json(200, {"model": req.get("model", ""), "results": results})
        if style == "generic":
            return self.send_json(200, {"data": [{"document": {"index": i}, "score": scores[i]} for i in order]})
        results = [{"index": i, "relevance_score": scores[i]} for i in order]
        return self.send_json(200, {"id": "rerank-peer", "results": results})


def make_cert(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    folder = tempfile.mkdtemp(prefix="ai-peer-")
    cert, key = make_cert(folder)
    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    def stop(*_):
        for name in ("cert.pem", "key.pem"):
            try:
                os.unlink(os.path.join(folder, name))
            except OSError:
                pass
        try:
            os.rmdir(folder)
        except OSError:
            pass
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    print(json.dumps({"http": plain.server_address[1], "https": secure.server_address[1], "cert": cert}),
          flush=True)
    try:
        while sys.stdin.read(4096):
            pass
    except (OSError, ValueError):
        pass
    stop()


if __name__ == "__main__":
    main()
