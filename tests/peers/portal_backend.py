"""A stand-in back end of the desktop portal for the Wayland back-end's tests: the remote-desktop
and screen-cast interfaces that xdg-desktop-portal forwards to, answered without asking anyone.

    /usr/bin/python3 portal_backend.py NAME [--start-response CODE]

Owns org.freedesktop.impl.portal.desktop.NAME on the session bus. Each started session is backed by
a Mutter remote-desktop session with a linked screen cast that records every monitor; Start answers
with the streams' PipeWire node ids once Mutter announced them, or with CODE (1 cancelled by the
user, 2 failed) without starting anything when CODE is not 0. The Notify calls are forwarded to the
Mutter session (Mutter takes them only from the client that made the session). The frontend opens
the PipeWire remote itself, so OpenPipeWireRemote is not part of these interfaces. Every call is
printed on standard output, flushed. Ends on SIGTERM or SIGINT.

The interface descriptions are the portal's own, from /usr/share/dbus-1/interfaces.
"""

import os
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACES = "/usr/share/dbus-1/interfaces"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
REMOTE_DESKTOP = "org.freedesktop.impl.portal.RemoteDesktop"
SCREEN_CAST = "org.freedesktop.impl.portal.ScreenCast"
SESSION = "org.freedesktop.impl.portal.Session"
MUTTER_RD = "org.gnome.Mutter.RemoteDesktop"
MUTTER_SC = "org.gnome.Mutter.ScreenCast"
DEVICE_TYPES = 7  # keyboard, pointer, touchscreen
SOURCE_MONITOR = 1
CURSOR_MODES = 7  # hidden, embedded, metadata


def interface_info(name):
    with open(os.path.join(INTERFACES, name + ".xml")) as f:
        return Gio.DBusNodeInfo.new_for_xml(f.read()).lookup_interface(name)


def log(*words):
    print(" ".join(str(w) for w in words), flush=True)


class Session:
    def __init__(self, backend, handle):
        self.backend = backend
        self.handle = handle
        self.mutter_session = None  # object path of the Mutter remote-desktop session
        self.stream_paths = []  # by monitor
        self.sizes = []  # current mode of each monitor
        self.positions = []
        self.nodes = {}  # stream path -> node id
        self.subscriptions = []
        self.pending = None  # the Start invocation, answered once every stream has a node
        self.registration = backend.bus.register_object(handle, backend.session_info, self.method, None, None)

    def call(self, name, path, interface, method, args, reply="(o)"):
        result = self.backend.bus.call_sync(name, path, interface, method, args,
                                            GLib.VariantType.new(reply) if reply else None,
                                            Gio.DBusCallFlags.NONE, -1, None)
        return result.unpack() if result is not None else None

    def start(self, invocation):
        bus = self.backend.bus
        (self.mutter_session,) = self.call(MUTTER_RD, "/org/gnome/Mutter/RemoteDesktop", MUTTER_RD,
                                           "CreateSession", None)
        (session_id,) = self.call(MUTTER_RD, self.mutter_session, "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", (MUTTER_RD + ".Session", "SessionId")), "(v)")
        (cast,) = self.call(MUTTER_SC, "/org/gnome/Mutter/ScreenCast", MUTTER_SC, "CreateSession",
                            GLib.Variant("(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", session_id)},)))
        state = self.call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                          "org.gnome.Mutter.DisplayConfig", "GetCurrentState", None, None)
        connectors = [monitor[0][0] for monitor in state[1]]
        # The frontend accepts a pointer position only inside the stream's size.
        for monitor in state[1]:
            for mode in monitor[1]:
                if mode[6].get("is-current"):
                    self.sizes.append((mode[1], mode[2]))
        positions = {}
        for logical in state[2]:
            for named in logical[5]:
                positions[named[0]] = (logical[0], logical[1])
        self.positions = [positions.get(c, (0, 0)) for c in connectors]
        for connector in connectors:
            (path,) = self.call(MUTTER_SC, cast, MUTTER_SC + ".Session", "RecordMonitor",
                                GLib.Variant("(sa{sv})", (connector, {"cursor-mode": GLib.Variant("u", 2)})))
            self.stream_paths.append(path)
            self.subscriptions.append(bus.signal_subscribe(MUTTER_SC, MUTTER_SC + ".Stream", "PipeWireStreamAdded",
                                                           path, None, Gio.DBusSignalFlags.NONE, self.stream_added))
        self.pending = invocation
        self.call(MUTTER_RD, self.mutter_session, MUTTER_RD + ".Session", "Start", None, None)
        log("mutter", self.mutter_session, "recording", ",".join(connectors))

    def stream_added(self, connection, sender, path, interface, signal_name, parameters):
        (node,) = parameters.unpack()
        self.nodes[path] = node
        log("stream", path, node)
        if self.pending is None or len(self.nodes) < len(self.stream_paths):
            return
        streams = [(self.nodes[p], {"source_type": GLib.Variant("u", SOURCE_MONITOR),
                                    "position": GLib.Variant("(ii)", self.positions[i]),
                                    "size": GLib.Variant("(ii)", self.sizes[i])})
                   for i, p in enumerate(self.stream_paths)]
        results = {"devices": GLib.Variant("u", DEVICE_TYPES), "streams": GLib.Variant("a(ua{sv})", streams)}
        self.pending.return_value(GLib.Variant("(ua{sv})", (0, results)))
        self.pending = None

    def stream_path(self, node):
        for path, known in self.nodes.items():
            if known == node:
                return path
        return self.stream_paths[0] if self.stream_paths else ""

    def forward(self, method, args):
        if not self.mutter_session:
            return
        self.backend.bus.call(MUTTER_RD, self.mutter_session, MUTTER_RD + ".Session", method, args, None,
                              Gio.DBusCallFlags.NONE, -1, None, None)

    def close(self):
        for subscription in self.subscriptions:
            self.backend.bus.signal_unsubscribe(subscription)
        self.subscriptions = []
        if self.mutter_session:
            self.forward("Stop", None)
            self.mutter_session = None
        if self.registration:
            self.backend.bus.unregister_object(self.registration)
            self.registration = 0
        self.backend.sessions.pop(self.handle, None)

    def method(self, connection, sender, path, interface, method, parameters, invocation):
        log("call", interface, method)
        if method == "Close":
            self.close()
        invocation.return_value(None)


class Backend:
    def __init__(self, start_response):
        self.start_response = start_response
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.session_info = interface_info(SESSION)
        self.sessions = {}
        for name in (REMOTE_DESKTOP, SCREEN_CAST):
            self.bus.register_object(PORTAL_PATH, interface_info(name), self.method, self.get_property, None)

    def get_property(self, connection, sender, path, interface, name):
        values = {
            (REMOTE_DESKTOP, "AvailableDeviceTypes"): DEVICE_TYPES,
            (REMOTE_DESKTOP, "version"): 1,
            (SCREEN_CAST, "AvailableSourceTypes"): SOURCE_MONITOR,
            (SCREEN_CAST, "AvailableCursorModes"): CURSOR_MODES,
            (SCREEN_CAST, "version"): 3,
        }
        return GLib.Variant("u", values.get((interface, name), 0))

    def method(self, connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        log("call", interface, method, *args[:1 if method.startswith("Notify") else 2])
        try:
            if method.startswith("Notify"):
                self.notify(method, args)
                invocation.return_value(None)
            elif method == "CreateSession":
                self.sessions[args[1]] = Session(self, args[1])
                invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
            elif method in ("SelectDevices", "SelectSources"):
                invocation.return_value(GLib.Variant("(ua{sv})", (0 if args[1] in self.sessions else 2, {})))
            elif method == "Start":
                session = self.sessions.get(args[1])
                if self.start_response != 0 or session is None:
                    invocation.return_value(GLib.Variant("(ua{sv})", (self.start_response or 2, {})))
                else:
                    session.start(invocation)
            else:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
        except GLib.Error as e:
            log("failed", method, e.message)
            invocation.return_value(GLib.Variant("(ua{sv})", (2, {}))) if method in (
                "CreateSession", "SelectDevices", "SelectSources", "Start") else invocation.return_gerror(e)

    def notify(self, method, args):
        session = self.sessions.get(args[0])
        if session is None:
            return
        if method == "NotifyPointerMotionAbsolute":
            stream, x, y = args[2:]
            session.forward(method, GLib.Variant("(sdd)", (session.stream_path(stream), x, y)))
        elif method == "NotifyPointerMotion":
            session.forward("NotifyPointerMotionRelative", GLib.Variant("(dd)", tuple(args[2:])))
        elif method == "NotifyPointerButton":
            button, state = args[2:]
            session.forward(method, GLib.Variant("(ib)", (button, state != 0)))
        elif method == "NotifyPointerAxis":
            dx, dy = args[2:]
            session.forward(method, GLib.Variant("(ddu)", (dx, dy, 0)))
        elif method in ("NotifyKeyboardKeysym", "NotifyKeyboardKeycode"):
            code, state = args[2:]
            session.forward(method, GLib.Variant("(ub)", (code & 0xFFFFFFFF, state != 0)))


def main():
    name = sys.argv[1]
    start_response = 0
    if "--start-response" in sys.argv:
        start_response = int(sys.argv[sys.argv.index("--start-response") + 1])
    backend = Backend(start_response)
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)

    def lost(connection, bus_name):
        log("name lost", bus_name)
        loop.quit()

    Gio.bus_own_name_on_connection(backend.bus, "org.freedesktop.impl.portal.desktop." + name,
                                   Gio.BusNameOwnerFlags.NONE, lambda c, n: log("owned", n), lost)
    loop.run()
    for session in list(backend.sessions.values()):
        session.close()


if __name__ == "__main__":
    main()
