"""A NetBox-like API on loopback for the tests and benchmarks.

IPAM: /api/ipam/{vlan-groups,vlans,prefixes,ip-addresses}/ answer count/next/
previous/results pages (limit and offset; at most `page_size` per page)
after a token check. Configure with POST /_sim/config:
  token, page_size, data {list: [objects]}, generate {list: n} (synthetic
  objects), count_override {list: n}, next_override {list: "repeat" | URL},
  fail {list: {status, body, content_type, truncate}}, slow_ms, options {list: body},
  options_fail {list: {status, body, content_type, truncate}}.

DCIM (the device import), under the same token (scheme word in any case):
  /api/dcim/devices/ pages (limit/offset, `name` filter; config_context left
  out with exclude=config_context), /api/dcim/cables/ pages,
  /api/dcim/devices/{id}/ (the whole record) and POST
  /api/dcim/devices/{id}/render-config/. Seeding, in the same config:
  dcim {"devices": [...], "cables": [...]} as NetBox objects, or
  generate {"devices": n, "cables": m} for a kind dcim leaves out: devices dev-1..dev-n (Huawei S5700,
  site DC1, rack R01, 10.20.x.y/24, config_context.running_config) and
  cables i joining dev-i GE0/0/1 to dev-(i+1) GE0/0/2;
  dcim_page_size (default 1000), rendered {id: text} (render-config
  content; other ids answer 400), reject_exclude (a status for pages asking
  exclude=config_context, or {offset: status} for some pages only), bare_array (device list as a bare array),
  count_override / next_override {"devices"|"cables": ...} where
  next_override may also be {offset: URL | "repeat" | null}, raw_pages
  {"devices"|"cables": {offset: body text}}, fail {"devices"|"cables"|
  "device"|"render": {status, body, content_type, truncate}} (truncate: the
  head promises more body than is sent), slow_ms.
Writes change the IPAM store: POST to a list path adds the body with the
next id and answers it (201); PATCH /api/ipam/{list}/{id}/ merges the body
into that object and answers it; write_fail {list: {status, body}},
write_empty [lists answering 2xx with no body].
Every request is recorded (GET /_sim/requests)."""
import ipaddress
import json
import threading
import time
from urllib.parse import parse_qs

import sim_common

LISTS = ["vlan-groups", "vlans", "prefixes", "ip-addresses"]

DEFAULTS = {
    "token": "abc",
    "page_size": 1000,
    "data": {},
    "generate": {},
    "count_override": {},
    "next_override": {},
    "fail": {},
    "slow_ms": 0,
    "options": {},
    "options_fail": {},
    "dcim_page_size": 1000,
    "rendered": {},
    "reject_exclude": None,
    "bare_array": False,
    "raw_pages": {},
    "dcim": {},
    "write_fail": {},
    "write_empty": [],
}

_store_lock = threading.Lock()


def write_ipam(h, cfg, method, kind, ident, body):
    if kind in cfg["write_fail"]:
        return send_fail(h, cfg["write_fail"][kind])
    try:
        fields = json.loads(body or b"{}")
    except ValueError:
        return h.send(400, {"detail": "JSON parse error"})
    with _store_lock:
        items = cfg["data"].setdefault(kind, [])
        if method == "POST" and ident is None:
            new_id = max([o["id"] for o in items if isinstance(o.get("id"), int)] + [0]) + 1
            obj = dict(fields, id=new_id)
            items.append(obj)
            status = 201
        elif method == "PATCH" and ident is not None:
            obj = next((o for o in items if str(o.get("id")) == ident), None)
            if obj is None:
                return h.send(404, {"detail": "No object matches the given query."})
            obj.update(fields)
            status = 200
        else:
            return h.send(405, {"detail": "Method \"%s\" not allowed." % method})
        if kind in cfg["write_empty"]:
            return h.send(status, b"")
        return h.send(status, obj)

_generated = {}
_pages = {}


def generated(kind, n):
    key = (kind, n)
    if key in _generated:
        return _generated[key]
    out = []
    if kind == "ip-addresses":
        base = int(ipaddress.IPv4Address("10.0.0.0"))
        for i in range(n):
            out.append({"id": i + 1, "display": "a%d" % i,
                        "address": "%s/16" % ipaddress.IPv4Address(base + i + 1),
                        "status": {"value": "active", "label": "Active"},
                        "description": "host %d" % i, "tags": [], "custom_fields": {}})
    elif kind == "prefixes":
        for i in range(n):
            out.append({"id": i + 1, "prefix": "172.%d.%d.0/24" % (16 + i // 256, i % 256),
                        "status": {"value": "active", "label": "Active"}, "description": "p%d" % i})
    elif kind == "vlan-groups":
        out = [{"id": i + 1, "name": "group %d" % i, "slug": "g%d" % i} for i in range(n)]
    elif kind == "vlans":
        out = [{"id": i + 1, "vid": i % 4094 + 1, "name": "vlan %d" % i} for i in range(n)]
    _generated[key] = out
    return out


def generated_dcim(kind, n):
    key = ("dcim", kind, n)
    if key in _generated:
        return _generated[key]
    out = []
    if kind == "devices":
        for i in range(1, n + 1):
            ip = "10.20.%d.%d/24" % (i // 250, i % 250 + 1)
            out.append({
                "id": i, "url": "/api/dcim/devices/%d/" % i, "display": "dev-%d" % i,
                "name": "dev-%d" % i,
                "device_type": {"id": 1, "manufacturer": {"id": 1, "name": "Huawei", "slug": "huawei"},
                                "model": "S5700", "slug": "s5700"},
                "role": {"id": 2, "name": "Access", "slug": "access"},
                "site": {"id": 3, "name": "DC1", "slug": "dc1"},
                "rack": {"id": 4, "name": "R01"}, "position": 10.0,
                "status": {"value": "active", "label": "Active"},
                "primary_ip": {"id": i, "address": ip, "family": 4},
                "primary_ip4": {"id": i, "address": ip, "family": 4},
                "comments": "", "tags": [], "custom_fields": {},
                "local_context_data": None,
                "config_context": {"running_config": "sysname dev-%d\n" % i},
            })
    elif kind == "cables":
        for i in range(1, n + 1):
            out.append({
                "id": i,
                "a_terminations": [{"object_type": "dcim.interface", "object_id": 2 * i,
                                    "object": {"id": 2 * i, "name": "GE0/0/1",
                                               "device": {"id": i, "name": "dev-%d" % i}}}],
                "b_terminations": [{"object_type": "dcim.interface", "object_id": 2 * i + 1,
                                    "object": {"id": 2 * i + 1, "name": "GE0/0/2",
                                               "device": {"id": i + 1, "name": "dev-%d" % (i + 1)}}}],
                "status": {"value": "connected", "label": "Connected"},
            })
    _generated[key] = out
    return out


def dcim_token_ok(h, cfg):
    scheme, _, rest = h.headers.get("Authorization", "").partition(" ")
    return scheme.lower() in ("token", "bearer") and rest == cfg["token"]


send_fail = sim_common.send_fail


def serve_dcim(h, cfg, method, path, query, body):
    if not dcim_token_ok(h, cfg):
        return h.send(403, {"detail": "Invalid token."})
    q = parse_qs(query, keep_blank_values=True)
    data = cfg["dcim"]
    devices = data.get("devices")
    if devices is None:
        devices = generated_dcim("devices", cfg["generate"].get("devices", 0))
    parts = [p for p in path.split("/") if p]
    # /api/dcim/devices/{id}/ and /api/dcim/devices/{id}/render-config/
    if len(parts) >= 4 and parts[2] == "devices":
        try:
            ident = int(parts[3])
        except ValueError:
            return h.send(404, {"detail": "Not found."})
        if len(parts) == 5 and parts[4] == "render-config":
            if method != "POST":
                return h.send(405, {"detail": "Method \"%s\" not allowed." % method})
            if "render" in cfg["fail"]:
                return send_fail(h, cfg["fail"]["render"])
            text = cfg["rendered"].get(str(ident))
            if text is None:
                return h.send(400, {"error": "No config template found for this device."})
            return h.send(200, {"configtemplate": {"id": 1, "name": "base"}, "content": text})
        if len(parts) != 4:
            return h.send(404, {"detail": "Not found."})
        if "device" in cfg["fail"]:
            return send_fail(h, cfg["fail"]["device"])
        for d in devices:
            if d.get("id") == ident:
                return h.send(200, d)
        return h.send(404, {"detail": "No Device matches the given query."})
    if len(parts) != 3 or parts[2] not in ("devices", "cables"):
        return h.send(404, {"detail": "Not found."})
    kind = parts[2]
    excluding = "config_context" in q.get("exclude", [])
    reject = cfg["reject_exclude"]
    if isinstance(reject, dict):
        reject = reject.get(q.get("offset", ["0"])[0])
    if kind == "devices" and excluding and reject:
        return h.send(reject, {"exclude": ["Unknown field."]})
    if kind in cfg["fail"]:
        return send_fail(h, cfg["fail"][kind])
    items = data.get(kind)
    if items is None:
        items = generated_dcim(kind, cfg["generate"].get(kind, 0))
    if kind == "devices" and "name" in q:
        items = [d for d in items if d.get("name") in q["name"]]
    limit = min(int(q.get("limit", ["50"])[0]), int(cfg["dcim_page_size"]))
    offset = int(q.get("offset", ["0"])[0])
    raw = cfg["raw_pages"].get(kind, {}).get(str(offset))
    if raw is not None:
        return h.send(200, raw)
    page = items[offset:offset + limit]
    if kind == "devices" and excluding:
        page = [{k: v for k, v in d.items() if k != "config_context"} for d in page]
    if kind == "devices" and cfg["bare_array"]:
        return h.send(200, page)
    host = h.headers.get("Host")
    nxt = None
    if offset + limit < len(items):
        extra = "&exclude=config_context" if excluding else ""
        nxt = "http://%s%s?limit=%d&offset=%d%s" % (host, path, limit, offset + limit, extra)
    override = cfg["next_override"].get(kind, "")
    if isinstance(override, dict):
        # Per page: a URL, "repeat", or None for no next link.
        override = override.get(str(offset), "")
        if override is None:
            nxt = None
    if override == "repeat":
        nxt = "http://%s%s?%s" % (host, path, query)
    elif override:
        nxt = override
    count = cfg["count_override"].get(kind, len(items))
    h.send(200, {"count": count, "next": nxt, "previous": None, "results": page})


def serve(h, cfg, method, path, query, body):
    if cfg.get("slow_ms"):
        time.sleep(cfg["slow_ms"] / 1000.0)
    if path.startswith("/api/dcim/"):
        return serve_dcim(h, cfg, method, path, query, body)
    auth = h.headers.get("Authorization", "")
    if auth not in ("Token " + cfg["token"], "Bearer " + cfg["token"]):
        return h.send(403, {"detail": "Invalid token"})
    kind = None
    ident = None
    for k in LISTS:
        if path == "/api/ipam/%s/" % k:
            kind = k
        elif path.startswith("/api/ipam/%s/" % k) and path.endswith("/") and path.count("/") == 5:
            kind, ident = k, path.split("/")[4]
    if method in ("POST", "PATCH") and kind is not None:
        return write_ipam(h, cfg, method, kind, ident, body)
    if kind is None or ident is not None:
        return h.send(404, {"detail": "Not found."})
    if method == "OPTIONS":
        if kind in cfg["options_fail"]:
            return send_fail(h, cfg["options_fail"][kind])
        return h.send(200, cfg["options"].get(kind, {"actions": {"POST": {}}}))
    fail = cfg["fail"].get(kind)
    if fail:
        return send_fail(h, fail)
    items = cfg["data"].get(kind)
    plain = items is None and not cfg["next_override"] and not cfg["count_override"]
    if items is None:
        items = generated(kind, cfg["generate"].get(kind, 0))
    q = parse_qs(query)
    # Generated pages are encoded once, so benchmarks time the client, not us.
    key = (kind, len(items), query, h.headers.get("Host"), cfg["page_size"])
    if plain and key in _pages:
        return h.send(200, _pages[key])
    limit = min(int(q.get("limit", ["50"])[0]), int(cfg["page_size"]))
    offset = int(q.get("offset", ["0"])[0])
    page = items[offset:offset + limit]
    host = h.headers.get("Host")
    nxt = None
    if offset + limit < len(items):
        nxt = "http://%s%s?limit=%d&offset=%d" % (host, path, limit, offset + limit)
    override = cfg["next_override"].get(kind)
    if override == "repeat":
        nxt = "http://%s%s?%s" % (host, path, query)
    elif override:
        nxt = override
    count = cfg["count_override"].get(kind, len(items))
    body = json.dumps({"count": count, "next": nxt, "previous": None, "results": page}).encode()
    if plain:
        _pages[key] = body
    h.send(200, body)


if __name__ == "__main__":
    sim_common.run(DEFAULTS, serve)
