"""A phpIPAM-like REST API on loopback for the tests.

Serves /api/<app_id>/{user,l2domains,l2domains/all,vlan,subnets,subnets/all,
addresses,addresses/all}/ with the success/message/data envelope. Modes
(POST /_sim/config): app_id, auth "app_code" (header `token` must be the
app code) or "user" (POST user/ with Basic auth of username:password gives
a user token), ssl_required (every plain-HTTP answer is phpIPAM's demand for SSL),
missing [controller paths answering 404], fail {path: {status, body,
content_type, truncate}} (truncate: the head promises more body than is
sent; "user/" fails the login),
data {l2domains, vlan, subnets, addresses}. Requests are recorded.

Writes change the store: POST to l2domains/, vlan/, subnets/ or addresses/
adds the body with the next id and answers {success, id} (post_answer
{controller: body} answers that instead); PATCH l2domains/, vlan/ or
subnets/ (id in the body) and addresses/{id}/ merge the body into the
object ({success, message}); write_fail {controller: {status, body}}.
OPTIONS on a controller answers options_status {controller: status}, 200
by default; options_fail {controller: {status, body, truncate}}."""
import base64
import json
import ssl
import threading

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
    "options_status": {},
    "options_fail": {},
    "post_answer": {},
    "write_fail": {},
}

WRITABLE = {"l2domains/": "l2domains", "vlan/": "vlan", "subnets/": "subnets", "addresses/": "addresses"}
_store_lock = threading.Lock()


def write(h, cfg, method, rest, body):
    controller = rest if rest in WRITABLE else None
    ident = None
    if controller is None and rest.startswith("addresses/") and rest.count("/") == 2:
        controller, ident = "addresses/", rest.split("/")[1]
    if controller is None:
        return envelope_error(h, 404, "Invalid controller")
    if controller in cfg["write_fail"]:
        return sim_common.send_fail(h, cfg["write_fail"][controller])
    try:
        fields = json.loads(body or b"{}")
    except ValueError:
        return envelope_error(h, 400, "Invalid JSON")
    with _store_lock:
        items = cfg["data"].setdefault(WRITABLE[controller], [])
        if method == "POST":
            if ident is not None:
                return envelope_error(h, 400, "Invalid request")
            new_id = str(max([int(o["id"]) for o in items if str(o.get("id", "")).isdigit()] + [0]) + 1)
            items.append(dict(fields, id=new_id))
            answer = cfg["post_answer"].get(controller)
            if answer is not None:
                return h.send(201, answer)
            return h.send(201, {"code": 201, "success": True, "message": "Object created", "id": new_id})
        if ident is None:
            ident = str(fields.get("id", ""))
        for o in items:
            if str(o.get("id")) == ident:
                o.update({k: v for k, v in fields.items() if k != "id"})
                return h.send(200, {"code": 200, "success": True, "message": "Object updated"})
    return envelope_error(h, 404, "Object not found")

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
        if "user/" in cfg["fail"]:
            return sim_common.send_fail(h, cfg["fail"]["user/"])
        want = "Basic " + base64.b64encode(
            ("%s:%s" % (cfg["username"], cfg["password"])).encode()).decode()
        if h.headers.get("Authorization") != want:
            return envelope_error(h, 401, "Invalid username or password")
        return h.send(200, {"code": 200, "success": True,
                            "data": {"token": cfg["user_token"], "expires": "2099-01-01 00:00:00"}})
    expected = cfg["app_code"] if cfg["auth"] == "app_code" else cfg["user_token"]
    if h.headers.get("token") != expected:
        return envelope_error(h, 401, "Please provide token")
    if method == "OPTIONS":
        if rest in cfg["options_fail"]:
            return sim_common.send_fail(h, cfg["options_fail"][rest])
        status = cfg["options_status"].get(rest, 200)
        return h.send(status, {"code": status, "success": status < 300})
    if method in ("POST", "PATCH"):
        return write(h, cfg, method, rest, body)
    if rest in cfg["fail"]:
        return sim_common.send_fail(h, cfg["fail"][rest])
    if rest in cfg["missing"] or rest not in CONTROLLERS:
        return envelope_error(h, 404, "Invalid controller")
    items = cfg["data"].get(CONTROLLERS[rest], [])
    h.send(200, {"code": 200, "success": True, "data": items})


if __name__ == "__main__":
    sim_common.run(DEFAULTS, serve)
