"""A NetBox-like IPAM API on loopback for the tests and benchmarks.

/api/ipam/{vlan-groups,vlans,prefixes,ip-addresses}/ answer count/next/
previous/results pages (limit and offset; at most `page_size` per page)
after a token check. Configure with POST /_sim/config:
  token, page_size, data {list: [objects]}, generate {list: n} (synthetic
  objects), count_override {list: n}, next_override {list: "repeat" | URL},
  fail {list: {status, body, content_type}}, slow_ms, options {list: body}.
Every request is recorded (GET /_sim/requests)."""
import ipaddress
import json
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
}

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


def serve(h, cfg, method, path, query, body):
    if cfg.get("slow_ms"):
        time.sleep(cfg["slow_ms"] / 1000.0)
    auth = h.headers.get("Authorization", "")
    if auth not in ("Token " + cfg["token"], "Bearer " + cfg["token"]):
        return h.send(403, {"detail": "Invalid token"})
    kind = None
    for k in LISTS:
        if path == "/api/ipam/%s/" % k:
            kind = k
    if kind is None:
        return h.send(404, {"detail": "Not found."})
    if method == "OPTIONS":
        return h.send(200, cfg["options"].get(kind, {"actions": {"POST": {}}}))
    fail = cfg["fail"].get(kind)
    if fail:
        return h.send(fail.get("status", 500), fail.get("body", ""),
                      fail.get("content_type", "application/json"))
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
