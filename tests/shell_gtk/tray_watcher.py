"""A StatusNotifierWatcher of our own on the session bus. It starts the
application in its tray smoke mode and plays the panel: it takes the item's
registration, reads the item and its dbusmenu menu, activates the item and
sees the hidden window shown, leaves and comes back (the item must register
again), and clicks the menu's quit entry, which must end the process with 0.

    tray_watcher.py <tessaline executable> <scratch folder>
"""
import os
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""
ITEM_PATH = "/StatusNotifierItem"
STEP_SECONDS = 30


class Failure(Exception):
    pass


class App:
    """The application process and the lines of its standard output."""

    def __init__(self, binary, work):
        env = dict(os.environ, TESSALINE_SMOKE="1", TESSALINE_SMOKE_TRAY="1")
        self.lines = []
        self.lock = threading.Lock()
        self.log = open(os.path.join(work, "stdout.log"), "w", encoding="utf-8")
        self.proc = subprocess.Popen(
            [binary], env=env, stdout=subprocess.PIPE,
            stderr=open(os.path.join(work, "stderr.log"), "w"))
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.lock:
                self.lines.append(line)
            self.log.write(line + "\n")
            self.log.flush()

    def count(self, line):
        with self.lock:
            return self.lines.count(line)

    def index(self, line, start=0):
        with self.lock:
            for i in range(start, len(self.lines)):
                if self.lines[i] == line:
                    return i
        return -1

    def size(self):
        with self.lock:
            return len(self.lines)


class Watcher:
    def __init__(self, bus):
        self.bus = bus
        self.registrations = []  # (service, sender)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        bus.register_object("/StatusNotifierWatcher", info, self._call, self._property, None)

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            self.registrations.append((service, sender))
            invocation.return_value(None)
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (service,)))
        else:
            invocation.return_value(None)

    def _property(self, conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [s for s, _ in self.registrations])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def own(self):
        (answer,) = bus_call(self.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "RequestName", ("(su)", (WATCHER, 4)))
        if answer != 1:
            raise Failure("could not own %s (answer %d)" % (WATCHER, answer))

    def leave(self):
        bus_call(self.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus", "ReleaseName", ("(s)", (WATCHER,)))


def bus_call(bus, name, path, iface, method, args=None):
    params = GLib.Variant(*args) if args else None
    reply = bus.call_sync(name, path, iface, method, params, None,
                          Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack() if reply is not None else ()


def wait_until(app, what, cond, seconds=STEP_SECONDS):
    ctx = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while ctx.iteration(False):
            pass
        if cond():
            return
        if app.proc.poll() is not None:
            raise Failure("the application ended (code %d) while waiting for %s"
                          % (app.proc.returncode, what))
        time.sleep(0.01)
    raise Failure("timed out waiting for " + what)


def wait_line(app, line, start=0):
    wait_until(app, repr(line), lambda: app.index(line, start) >= 0)
    return app.index(line, start)


def check(cond, text):
    if not cond:
        raise Failure(text)


def check_item(bus, service):
    (props,) = bus_call(bus, service, ITEM_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                        ("(s)", ("org.kde.StatusNotifierItem",)))
    check(props.get("Id") == "main-tray", "Id is %r" % props.get("Id"))
    check(props.get("Title") == "Tessaline", "Title is %r" % props.get("Title"))
    check(props.get("Status") == "Active", "Status is %r" % props.get("Status"))
    check(props.get("ItemIsMenu") is False, "ItemIsMenu is %r" % props.get("ItemIsMenu"))
    tooltip = props.get("ToolTip")
    check(tooltip is not None and tooltip[2] == "Tessaline", "ToolTip is %r" % (tooltip,))
    pixmaps = props.get("IconPixmap") or []
    check(len(pixmaps) == 1, "%d icon pixmaps" % len(pixmaps))
    width, height, data = pixmaps[0]
    check((width, height) == (32, 32), "icon is %dx%d" % (width, height))
    check(len(data) == 32 * 32 * 4, "icon has %d bytes" % len(data))
    check(any(data[i] != 0 for i in range(0, len(data), 4)), "every pixel of the icon is transparent")
    return props["Menu"]


def check_menu(bus, service, menu_path):
    (version,) = bus_call(bus, service, menu_path, "org.freedesktop.DBus.Properties", "Get",
                          ("(ss)", ("com.canonical.dbusmenu", "Version")))
    check(version >= 2, "dbusmenu version %r" % version)
    revision, layout = bus_call(bus, service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                ("(iias)", (0, -1, [])))
    root_id, _, children = layout
    check(root_id == 0, "layout root is %r" % root_id)
    entries = [(c[0], c[1].get("label"), c[1].get("enabled", True)) for c in children]
    labels = [label for _, label, _ in entries]
    check(labels == ["显示主窗口", "退出应用"], "menu labels are %r" % labels)
    check(all(enabled for _, _, enabled in entries), "a menu entry is disabled")
    ids = [i for i, _, _ in entries]
    check(len(set(ids)) == 2 and 0 not in ids, "menu ids are %r" % ids)
    (needs_update,) = bus_call(bus, service, menu_path, "com.canonical.dbusmenu", "AboutToShow",
                               ("(i)", (0,)))
    check(needs_update is False, "AboutToShow asked for an update of a menu that never changes")
    (groups,) = bus_call(bus, service, menu_path, "com.canonical.dbusmenu", "GetGroupProperties",
                         ("(aias)", (ids, ["label"])))
    check(sorted((i, p.get("label")) for i, p in groups) == sorted(zip(ids, labels)),
          "group properties are %r" % groups)
    return dict(zip(labels, ids))


def run(binary, work):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus)
    watcher.own()
    app = App(binary, work)
    try:
        wait_until(app, "the item's registration", lambda: len(watcher.registrations) == 1)
        service, sender = watcher.registrations[0]
        (owner,) = bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "GetNameOwner", ("(s)", (service,)))
        check(owner == sender, "the registered name %s is not the caller's" % service)
        check(service == "org.kde.StatusNotifierItem-%d-1" % app.proc.pid,
              "the item registered as %s" % service)
        wait_line(app, "[Smoke] tray: using the status notifier item")
        check(app.count("[Smoke] tray: using the GtkStatusIcon") == 0,
              "the GtkStatusIcon was shown while a watcher was there")

        menu_path = check_item(bus, service)
        ids = check_menu(bus, service, menu_path)

        hidden = wait_line(app, "[Smoke] window hidden")
        # A middle click does nothing: the window stays hidden until Activate.
        bus_call(bus, service, ITEM_PATH, "org.kde.StatusNotifierItem", "SecondaryActivate",
                 ("(ii)", (0, 0)))
        settle = time.monotonic() + 0.5
        wait_until(app, "a moment", lambda: time.monotonic() > settle)
        check(app.index("[Smoke] window shown", hidden) < 0,
              "the window was shown before the item was activated")
        bus_call(bus, service, ITEM_PATH, "org.kde.StatusNotifierItem", "Activate", ("(ii)", (0, 0)))
        wait_line(app, "[Smoke] window shown", hidden)

        # The watcher leaves: the GtkStatusIcon takes over; it comes back:
        # the item registers again and the icon steps aside.
        mark = app.size()
        watcher.leave()
        wait_line(app, "[Smoke] tray: using the GtkStatusIcon", mark)
        mark = app.size()
        watcher.own()
        wait_until(app, "the item's second registration", lambda: len(watcher.registrations) == 2)
        check(watcher.registrations[1][0] == service, "registered again as %s" % watcher.registrations[1][0])
        wait_line(app, "[Smoke] tray: using the status notifier item", mark)

        bus_call(bus, service, menu_path, "com.canonical.dbusmenu", "Event",
                 ("(isvu)", (ids["退出应用"], "clicked", GLib.Variant("i", 0), 0)))
        try:
            code = app.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("the quit entry did not end the application")
        check(code == 0, "the application ended with code %d after the quit entry" % code)
    finally:
        if app.proc.poll() is None:
            app.proc.kill()
            app.proc.wait()


def main():
    binary, work = sys.argv[1], sys.argv[2]
    try:
        run(binary, work)
    except (Failure, GLib.Error) as e:
        print("FAILED: %s" % e)
        for name in ("stdout.log", "stderr.log"):
            print("--- " + name)
            try:
                with open(os.path.join(work, name), encoding="utf-8", errors="replace") as f:
                    sys.stdout.write(f.read())
            except OSError:
                pass
        return 1
    print("ok: the tray item registered twice, Activate showed the window, quit ended with 0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
