"""Drives the enterprise master benchmark (see run.sh)."""
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

BRIDGE = sys.argv[1]
RUNS = int(os.environ.get("TESS_BENCH_REPS", "3"))
SECONDS = os.environ.get("TESS_BENCH_SECONDS", "5")
CLIENTS = 50
PASSWORD = "Bench-Passw0rd"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Bridge:
    def __init__(self, data):
        env = dict(os.environ, XDG_DATA_HOME=data, TESSALINE_BRIDGE_PORT="0")
        self.proc = subprocess.Popen([BRIDGE], env=env, stdout=subprocess.PIPE, text=True)
        for line in self.proc.stdout:
            m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=(\w+)", line)
            if m:
                self.port, self.token = int(m.group(1)), m.group(2)
                break
        else:
            raise SystemExit("bridge did not start")

    def call(self, name, args=None):
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}/invoke/{name}", data=json.dumps(args or {}).encode(),
            headers={"Authorization": f"Bearer {self.token}", "Content-Type": "application/json"})
        answer = json.load(urllib.request.urlopen(req))
        if not answer.get("ok"):
            raise SystemExit(f"{name}: {answer.get('error')}")
        return answer["value"]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def master_request(port, method, path, body=None, bearer=None):
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    if bearer:
        head += f"Authorization: Bearer {bearer}\r\n"
    data = (body or "").encode()
    head += f"Content-Length: {len(data)}\r\n\r\n"
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(head.encode() + data)
        chunks = []
        while True:
            b = s.recv(65536)
            if not b:
                break
            chunks.append(b)
    text = b"".join(chunks).decode()
    return json.loads(text.split("\r\n\r\n", 1)[1])


def snapshot_of_size(size):
    devices, i, total = [], 0, 0
    while total < size:
        devices.append({"id": f"device-{i:06d}", "name": f"core-switch-{i}", "host": f"10.{i // 65536 % 256}.{i // 256 % 256}.{i % 256}",
                        "port": 22, "username": "netops", "password": "U2FsdGVkX1" + "x" * 40, "vendor": "huawei"})
        total += len(json.dumps(devices[-1])) + 1
        i += 1
    return {"devices": devices}


def wrk(url, header=None):
    cmd = ["wrk", "-t4", f"-c{CLIENTS}", f"-d{SECONDS}s", "--latency"]
    if header:
        cmd += ["-H", header]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        raise SystemExit(f"{url}: {errors.group(1)} answers were not 200\n{out}")
    return rps


def median_rps(url, header=None):
    return statistics.median(wrk(url, header) for _ in range(RUNS))


def latency_ms(port, path, bearer, n=30):
    times = []
    for _ in range(n):
        t = time.perf_counter()
        master_request(port, "GET", path, bearer=bearer)
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)


def main():
    tmp = tempfile.mkdtemp(prefix="tess-bench-enterprise.")
    # nginx's workers drop to an unprivileged user when started as root: they
    # must be able to reach the files it serves.
    os.chmod(tmp, 0o755)
    bridge = nginx = None
    try:
        data = os.path.join(tmp, "data")
        bridge = Bridge(data)
        bridge.call("commercial_init_admin", {"username": "admin", "password": PASSWORD})
        bridge.call("commercial_login", {"username": "admin", "password": PASSWORD})
        app_dir = os.path.join(data, "com.tessaline.app")
        expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 1800))
        config = {"enterpriseModeConfig": {
            "customerMode": "enterprise", "nodeRole": "master",
            "syncPolicy": {k: True for k in ["devices", "connectionTemplates", "commandTemplates", "ipam", "ipamSources", "appSettings"]},
            "pairingCodes": [{"code": "BENCH1", "createdAt": expires, "expiresAt": expires}],
            "childNodes": [], "approvalPolicy": {"batchDeploymentRequiresMasterApproval": False}}}
        path = os.path.join(app_dir, "enterprise-mode.json")
        with open(path, "w") as f:
            json.dump(config, f)
        snapshot = snapshot_of_size(2 * 1024 * 1024)
        bridge.call("enterprise_control_publish_sync_snapshot", {"snapshot": snapshot})
        port = bridge.call("enterprise_control_start", {"port": 0})["port"]
        paired = master_request(port, "POST", "/api/pairing/register", json.dumps({"nodeName": "bench", "pairingCode": "BENCH1"}))
        secret = paired["nodeSecret"]
        with open(path) as f:
            stored = json.load(f)
        stored["enterpriseModeConfig"]["childNodes"][0]["status"] = "approved"
        with open(path, "w") as f:
            json.dump(stored, f)
        sync = master_request(port, "GET", "/api/sync/data?nodeName=bench", bearer=secret)
        body_size = len(json.dumps(sync, separators=(",", ":"), ensure_ascii=False).encode())

        # nginx with files of the same sizes.
        root = os.path.join(tmp, "www")
        os.makedirs(os.path.join(root, "api", "sync"))
        with open(os.path.join(root, "api", "health"), "w") as f:
            f.write('{"ok":true,"role":"master"}')
        with open(os.path.join(root, "api", "sync", "data"), "wb") as f:
            f.write(b"x" * body_size)
        nport = free_port()
        conf = os.path.join(tmp, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""worker_processes 2;
daemon off;
error_log {tmp}/nginx-error.log;
pid {tmp}/nginx.pid;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path {tmp}/body; proxy_temp_path {tmp}/proxy; fastcgi_temp_path {tmp}/fcgi;
  uwsgi_temp_path {tmp}/uwsgi; scgi_temp_path {tmp}/scgi;
  server {{ listen 127.0.0.1:{nport}; root {root}; default_type application/json; }}
}}
""")
        nginx = subprocess.Popen(["/usr/sbin/nginx", "-c", conf, "-p", tmp])
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", nport)).close()
                break
            except OSError:
                time.sleep(0.05)

        auth = f"Authorization: Bearer {secret}"
        rows = [
            ("GET /api/health", median_rps(f"http://127.0.0.1:{port}/api/health"),
             median_rps(f"http://127.0.0.1:{nport}/api/health")),
            (f"GET /api/sync/data ({body_size / 1e6:.1f} MB)",
             median_rps(f"http://127.0.0.1:{port}/api/sync/data?nodeName=bench", auth),
             median_rps(f"http://127.0.0.1:{nport}/api/sync/data")),
        ]
        print(f"enterprise master vs nginx (keepalive_timeout 0, 2 workers), {CLIENTS} clients, "
              f"{SECONDS}s per run, median of {RUNS}")
        for name, master, ref in rows:
            print(f"  {name:32s} master {master:9.0f} req/s   nginx {ref:9.0f} req/s   ratio {master / ref:.2f}")

        quiet = latency_ms(port, "/api/health", None)
        slow = []
        for _ in range(200):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"GET /api/health HTTP/1.1\r\nHost: slow\r\n")  # never finished
            slow.append(s)
        loaded = latency_ms(port, "/api/health", None)
        for s in slow:
            s.close()
        print(f"  health latency, median of 30: {quiet:.2f} ms alone, {loaded:.2f} ms beside 200 slow clients "
              f"(+{loaded - quiet:.2f} ms)")
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        if bridge:
            bridge.stop()
        shutil.rmtree(tmp, ignore_errors=True)


main()
