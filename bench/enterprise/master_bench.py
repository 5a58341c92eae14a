"""Drives the enterprise master benchmark (see run.sh)."""
import base64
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
LOAD = sys.argv[2]  # master_scale_bench: its --load mode signs each request as a child's core does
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


def load(port, path, keyfile=None):
    """Requests per second of CLIENTS clients, one request per connection."""
    cmd = [LOAD, "--load", str(port), path, str(CLIENTS), SECONDS] + ([keyfile] if keyfile else [])
    run = subprocess.run(cmd, capture_output=True, text=True, check=True)
    rps, size, failed = run.stdout.split()
    if int(failed):
        raise SystemExit(f"{path}: {failed} answers were not 200 ({run.stderr.strip()})")
    return float(rps), int(size)


def median_rps(port, path, keyfile=None):
    runs = [load(port, path, keyfile) for _ in range(RUNS)]
    return statistics.median(r[0] for r in runs), runs[0][1]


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
        # Approved children whose keys this script holds, as their pairing
        # would have left them in the master's files: one per load client.
        stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        names = [f"bench-{i}" for i in range(CLIENTS)]
        keys = {name: (os.urandom(32), os.urandom(32)) for name in names}
        config = {"enterpriseModeConfig": {
            "customerMode": "enterprise", "nodeRole": "master",
            "syncPolicy": {k: True for k in ["devices", "connectionTemplates", "commandTemplates", "ipam", "ipamSources", "appSettings"]},
            "pairingCodes": [],
            "childNodes": [{"id": f"node-{n}", "nodeName": n, "status": "approved", "createdAt": stamp, "updatedAt": stamp}
                           for n in names],
            "approvalPolicy": {"batchDeploymentRequiresMasterApproval": False}}}
        with open(os.path.join(app_dir, "enterprise-mode.json"), "w") as f:
            json.dump(config, f)
        with open(os.path.join(app_dir, "enterprise-node-secrets.json"), "w") as f:
            json.dump({f"node-{n}": {"auth": base64.b64encode(a).decode(), "seal": base64.b64encode(s).decode()}
                       for n, (a, s) in keys.items()}, f)
        keyfile = os.path.join(tmp, "bench-auth.keys")
        with open(keyfile, "w") as f:
            for n, (a, _) in keys.items():
                f.write(f"{n} {base64.b64encode(a).decode()}\n")
        snapshot = snapshot_of_size(2700 * 1000)
        bridge.call("enterprise_control_publish_sync_snapshot", {"snapshot": snapshot})
        port = bridge.call("enterprise_control_start", {"port": 0})["port"]
        sync = "/api/sync/data?nodeName={node}"
        _, body_size = load(port, sync, keyfile)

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

        health_master, _ = median_rps(port, "/api/health")
        health_nginx, _ = median_rps(nport, "/api/health")
        sync_master, _ = median_rps(port, sync, keyfile)
        sync_nginx, _ = median_rps(nport, "/api/sync/data")
        rows = [("GET /api/health", health_master, health_nginx),
                (f"GET /api/sync/data ({body_size / 1e6:.1f} MB)", sync_master, sync_nginx)]
        print(f"enterprise master vs nginx (keepalive_timeout 0, 2 workers), {CLIENTS} clients "
              f"(one signed request per connection), {SECONDS}s per run, median of {RUNS}")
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
