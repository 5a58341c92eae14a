"""A phpIPAM-like REST API on loopback for the tests.

Serves /api/<app_id>/{user,l2domains,l2domains/all,vlan,subnets,subnets/all,
addresses,addresses/all}/ with the success/message/data envelope. Modes
(POST /_sim/config): app_id, auth "app_code" (header `token` must be the
app code) or "user" (POST user/ with Basic auth of username:password gives
a user token), ssl_required (every plain-HTTP answer is phpIPAM's demand for SSL),
missing [controller paths answering 404], fail {path: {status, body}},
data {l2domains, vlan, subnets, addresses}. Requests are recorded."""
import base64
import json
import ssl

import sim_common

DEFAULTS = {
    "app_id": "app1",
    "auth": "app_code",
    "app_code": "code123",
    "username": "admin",
    "password": "secret",
    "user_token": "usertok456",
    "ssl_required": False,
    "missing": [],
    "fail": {},
    "data": {},
}

CONTROLLERS = {
    "l2domains/": "l2domains", "l2domains/all/": "l2domains", "vlan/": "vlan",
    "subnets/": "subnets", "subnets/all/": "subnets",
    "addresses/": "addresses", "addresses/all/": "addresses",
}


def envelope_error(h, status, message):
    h.send(status, {"code": status, "success": False, "message": message})


def serve(h, cfg, method, path, query, body):
    prefix = "/api/%s/" % cfg["app_id"]
    if not path.startswith(prefix):
        return envelope_error(h, 400, "Invalid application id")
    rest = path[len(prefix):]
    if cfg["ssl_required"] and not isinstance(h.connection, ssl.SSLSocket):
        return envelope_error(h, 503, "SSL connection is required for API")
    if rest == "user/" and method == "POST":
        want = "Basic " + base64.b64encode(
            ("%s:%s" % (cfg["username"], cfg["password"])).encode()).decode()
        if h.headers.get("Authorization") != want:
            return envelope_error(h, 401, "Invalid username or password")
        return h.send(200, {"code": 200, "success": True,
                            "data": {"token": cfg["user_token"], "expires": "2099-01-01 00:00:00"}})
    expected = cfg["app_code"] if cfg["auth"] == "app_code" else cfg["user_token"]
    if h.headers.get("token") != expected:
        return envelope_error(h, 401, "Please provide token")
    if rest in cfg["fail"]:
        f = cfg["fail"][rest]
        return h.send(f.get("status", 500), f.get("body", ""), f.get("content_type", "application/json"))
    if rest in cfg["missing"] or rest not in CONTROLLERS:
        return envelope_error(h, 404, "Invalid controller")
    items = cfg["data"].get(CONTROLLERS[rest], [])
    h.send(200, {"code": 200, "success": True, "data": items})


if __name__ == "__main__":
    sim_common.run(DEFAULTS, serve)
