#!/usr/bin/python3
"""Peak memory of the bridge for one proxied answer.

For each bridge given (a build folder or the executable), RUNS (default 3)
times: a fresh bridge on a fresh data folder, the first administrator
created, then one proxy_http_request for an answer of SIZES MiB each (default
"250 60") from a loopback peer started here. Prints, per bridge and size, the
median of the bridge's peak resident memory (VmHWM) before the call and
after it, the call's time and how it ended.

  run.py BUILD_OR_BRIDGE [BUILD_OR_BRIDGE ...]
"""
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

CHUNK = b"a" * (1 << 20)


class Peer(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        mib = int(self.path.strip("/"))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(mib << 20))
        self.end_headers()
        try:
            for _ in range(mib):
                self.wfile.write(CHUNK)
        except (BrokenPipeError, ConnectionResetError):
            pass


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def invoke(base, token, name, args, timeout=300):
    req = urllib.request.Request(base + "/invoke/" + name, data=json.dumps(args).encode(),
                                 headers={"Authorization": "Bearer " + token,
                                          "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return json.loads(r.read())


def one_run(bridge, peer_port, mib):
    home = tempfile.mkdtemp(prefix="tess-bench-proxy.")
    env = dict(os.environ, XDG_DATA_HOME=home, TESSALINE_BRIDGE_TOKEN="bench" * 8)
    proc = subprocess.Popen([bridge], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = proc.stdout.readline()
        if "http://" not in line:
            raise RuntimeError("bridge did not start: " + line)
        base = line.split("http://", 1)[1].split("/#", 1)[0]
        base = "http://" + base
        token = env["TESSALINE_BRIDGE_TOKEN"]
        made = invoke(base, token, "commercial_init_admin", {"username": "bench", "password": "Bench-Passw0rd"})
        if not made.get("ok"):
            raise RuntimeError("init admin: %s" % made)
        before = vm_hwm_kib(proc.pid)
        began = time.monotonic()
        answer = invoke(base, token, "proxy_http_request",
                        {"request": {"url": "http://127.0.0.1:%d/%d" % (peer_port, mib), "method": "GET",
                                     "timeout_ms": 120000}})
        took = time.monotonic() - began
        after = vm_hwm_kib(proc.pid)
        if answer.get("ok"):
            outcome = "answered %d MiB" % (len(answer["value"]["body"]) >> 20)
        else:
            outcome = "refused: " + answer.get("error", "")[:90]
        del answer
        return before, after, took, outcome
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    runs = int(os.environ.get("RUNS", "3"))
    sizes = [int(s) for s in os.environ.get("SIZES", "250 60").split()]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Peer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    print("bridge | answer MiB | peak before (MB) | peak after (MB) | call s | outcome   (median of %d)" % runs)
    for arg in sys.argv[1:]:
        bridge = os.path.join(arg, "tessaline-bridge") if os.path.isdir(arg) else arg
        for mib in sizes:
            rows = [one_run(bridge, port, mib) for _ in range(runs)]
            print("%s | %d | %.0f | %.0f | %.2f | %s" % (
                arg, mib,
                statistics.median(r[0] for r in rows) / 1024,
                statistics.median(r[1] for r in rows) / 1024,
                statistics.median(r[2] for r in rows),
                rows[-1][3]), flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()
