"""A stand-in for the desktop portal (org.freedesktop.portal.Desktop) on a
private D-Bus bus, for the portal tests whose failures the real portal cannot
be made to show. Uses python3-gi's Gio.

    fake_portal.py BUS_ADDRESS [--version N] [--start-response N]
                   [--select-sources-response N] [--close-session-after N]
                   [--exit-after N]

Serves RemoteDesktop and ScreenCast at /org/freedesktop/portal/desktop with
the portal's request pattern: a method that starts a request returns
/org/freedesktop/portal/desktop/request/SENDER/TOKEN and then sends the
Request's Response(u, a{sv}) on that path to the caller alone. Sessions live
at /org/freedesktop/portal/desktop/session/SENDER/TOKEN and belong to the
connection that created them; a call naming any other session is refused with
org.freedesktop.DBus.Error.AccessDenied.

  --version N                  RemoteDesktop's version (default 1); from 2 on,
                               Start hands out a new restore token when
                               SelectDevices asked for a persist_mode
  --start-response N           Start answers N (1 cancelled by the user,
                               2 other failure) with empty results, and the
                               session ends
  --select-sources-response N  SelectSources answers N (2: as without PipeWire)
  --close-session-after N      the session's Closed signal after N Notify calls
                               (the user stopped sharing)
  --exit-after N               the process ends after N Notify calls

Prints, one line per event: "ready" once the name is its own; each method call
as NAME, its arguments and its options as key=value in a fixed order
("SelectDevices types=3 persist_mode=2 restore_token=abc",
"NotifyPointerMotionAbsolute 42 640.0 400.0"; ScreenCast's CreateSession and
Start as "ScreenCast.CreateSession", "ScreenCast.Start"); "error NAME TEXT"
after a call it refused; "issued restore_token=TOKEN" when Start hands one out;
"Closed PATH" when it closes a session; "gone PATH" when a session ends
because its caller left the bus; "exit" before it ends, and "bus gone"
when the bus vanishes (it ends then too).
Reads commands, one a line: "close" (Closed for every session now, then
"sent") and "exit". It ends at the end of its input too.
"""
import argparse
import os
import uuid

from gi.repository import Gio, GLib

from fake_service import say, serve

BUS_NAME = "org.freedesktop.portal.Desktop"
BASE = "/org/freedesktop/portal/desktop"
STREAM = 42
SIZE = (1280, 800)
DEVICES = 3  # keyboard | pointer
ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied"
FAILED = "org.freedesktop.DBus.Error.Failed"

NOTIFY = {  # method: signature of its arguments after (o session, a{sv} options)
    "NotifyPointerMotion": "dd",
    "NotifyPointerMotionAbsolute": "udd",
    "NotifyPointerButton": "iu",
    "NotifyPointerAxis": "dd",
    "NotifyPointerAxisDiscrete": "ui",
    "NotifyKeyboardKeycode": "iu",
    "NotifyKeyboardKeysym": "iu",
}
# Options are printed in this order, then any others by name. The tokens are
# the caller's own choice and left out.
OPTION_ORDER = ["types", "multiple", "cursor_mode", "persist_mode", "restore_token"]
UNPRINTED = {"handle_token", "session_handle_token"}


def request_method(name, args=""):
    return ('<method name="%s">%s<arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>'
            % (name, "".join('<arg type="%s" direction="in"/>' % t for t in args)))


def notify_method(name, args):
    return ('<method name="%s"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>%s</method>'
            % (name, "".join('<arg type="%s" direction="in"/>' % t for t in args)))


INTERFACES = """
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    %s %s %s %s
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ScreenCast">
    %s %s %s
    <method name="OpenPipeWireRemote">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="h" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal>
  </interface>
</node>
""" % (request_method("CreateSession"), request_method("SelectDevices", "o"), request_method("Start", "os"),
       "".join(notify_method(n, a) for n, a in NOTIFY.items()),
       request_method("CreateSession"), request_method("SelectSources", "o"), request_method("Start", "os"))


def sender_part(sender):
    """The caller's unique name as it appears in request and session paths."""
    return sender.lstrip(":").replace(".", "_")


def show_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def show_options(options):
    keys = [k for k in OPTION_ORDER if k in options]
    keys += sorted(k for k in options if k not in OPTION_ORDER and k not in UNPRINTED)
    return ["%s=%s" % (k, show_value(options[k])) for k in keys]


class Session:
    def __init__(self, owner, path, registration):
        self.owner = owner
        self.path = path
        self.registration = registration
        self.persist_mode = 0
        self.sources_selected = False
        self.started = False


class Portal:
    """The portal's objects and the behaviour the options choose."""

    def __init__(self, bus, options):
        self.bus = bus
        self.options = options
        self.info = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
        self.sessions = {}  # path -> Session
        self.notify_calls = 0
        self.generated = 0
        self.properties = {
            "org.freedesktop.portal.RemoteDesktop": {"AvailableDeviceTypes": DEVICES, "version": options.version},
            "org.freedesktop.portal.ScreenCast": {"AvailableSourceTypes": 1, "AvailableCursorModes": 3,
                                                  "version": 4},
            "org.freedesktop.portal.Session": {"version": 1},
        }
        for interface in ("org.freedesktop.portal.RemoteDesktop", "org.freedesktop.portal.ScreenCast"):
            bus.register_object(BASE, self.info.lookup_interface(interface), self.on_call, self.on_property, None)
        bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                             "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, self.on_owner_changed)

    def on_owner_changed(self, connection, sender, path, interface, member, params):
        """A session ends with the connection that created it."""
        name, _, new_owner = params.unpack()
        for session in [s for s in self.sessions.values() if s.owner == name and not new_owner]:
            self.forget(session)
            say("gone %s" % session.path)

    def on_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", self.properties[interface][name])

    def token(self, options, key):
        if key in options:
            return options[key]
        self.generated += 1
        return "fake%d" % self.generated

    def respond(self, invocation, sender, options, code, results):
        """Returns the request's path to the caller, then its Response."""
        path = "%s/request/%s/%s" % (BASE, sender_part(sender), self.token(options, "handle_token"))
        invocation.return_value(GLib.Variant("(o)", (path,)))
        self.bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                             GLib.Variant("(ua{sv})", (code, results)))

    def refuse(self, invocation, error, text):
        say("error %s %s" % (error, text))
        invocation.return_dbus_error(error, text)

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        name = method
        if interface == "org.freedesktop.portal.ScreenCast" and method in ("CreateSession", "Start"):
            name = "ScreenCast." + method
        options = args[1] if method in NOTIFY else args[-1]
        shown = [show_value(a) for a in args[2:]] if method in NOTIFY else []
        say(" ".join([name] + shown + show_options(options)))
        if method == "CreateSession":
            self.create_session(invocation, sender, options)
            return
        session = self.sessions.get(args[0])
        if session is None or session.owner != sender:
            self.refuse(invocation, ACCESS_DENIED, "Invalid session %s" % args[0])
            return
        if method == "SelectDevices":
            session.persist_mode = options.get("persist_mode", 0)
            self.respond(invocation, sender, options, 0, {})
        elif method == "SelectSources":
            code = self.options.select_sources_response
            session.sources_selected = code == 0
            self.respond(invocation, sender, options, code, {})
        elif method == "Start":
            self.start(invocation, sender, session, options)
        elif method == "OpenPipeWireRemote":
            self.refuse(invocation, FAILED, "No PipeWire here")
        elif not session.started:
            self.refuse(invocation, FAILED, "Session is not started")
        elif method == "NotifyPointerMotionAbsolute" and not (session.sources_selected and args[2] == STREAM):
            self.refuse(invocation, FAILED, "Unknown stream %d" % args[2])
        else:
            invocation.return_value(None)
            self.notified(session)

    def create_session(self, invocation, sender, options):
        path = "%s/session/%s/%s" % (BASE, sender_part(sender), self.token(options, "session_handle_token"))
        if path in self.sessions:
            self.refuse(invocation, ACCESS_DENIED, "Session %s exists" % path)
            return
        registration = self.bus.register_object(path, self.info.lookup_interface("org.freedesktop.portal.Session"),
                                                self.on_session_call, self.on_property, None)
        self.sessions[path] = Session(sender, path, registration)
        self.respond(invocation, sender, options, 0, {"session_handle": GLib.Variant("s", path)})

    def start(self, invocation, sender, session, options):
        code = self.options.start_response
        if code != 0:
            self.forget(session)
            self.respond(invocation, sender, options, code, {})
            return
        session.started = True
        results = {"devices": GLib.Variant("u", DEVICES)}
        if session.sources_selected:
            stream = {"size": GLib.Variant("(ii)", SIZE), "position": GLib.Variant("(ii)", (0, 0)),
                      "source_type": GLib.Variant("u", 1)}
            results["streams"] = GLib.Variant("a(ua{sv})", [(STREAM, stream)])
        if self.options.version >= 2 and session.persist_mode != 0:
            token = uuid.uuid4().hex
            results["restore_token"] = GLib.Variant("s", token)
            say("issued restore_token=%s" % token)
        self.respond(invocation, sender, options, 0, results)

    def on_session_call(self, connection, sender, path, interface, method, params, invocation):
        say("Session.%s %s" % (method, path))
        session = self.sessions.get(path)
        if session is None or session.owner != sender:
            self.refuse(invocation, ACCESS_DENIED, "Invalid session %s" % path)
            return
        self.forget(session)
        invocation.return_value(None)

    def notified(self, session):
        self.notify_calls += 1
        if self.notify_calls == self.options.close_session_after:
            self.close(session)
        if self.notify_calls == self.options.exit_after:
            self.exit()

    def forget(self, session):
        self.bus.unregister_object(session.registration)
        del self.sessions[session.path]

    def close(self, session):
        """Ends a session from the portal's side, as when the user stops sharing."""
        self.forget(session)
        self.bus.emit_signal(session.owner, session.path, "org.freedesktop.portal.Session", "Closed",
                             GLib.Variant("(a{sv})", ({},)))
        self.bus.flush_sync(None)
        say("Closed %s" % session.path)

    def exit(self):
        """Ends at once, without a word on the bus, as a portal that dies."""
        self.bus.flush_sync(None)
        say("exit")
        os._exit(0)

    def on_command(self, channel, condition):
        line = channel.readline()
        words = line.split()
        if not line or words == ["exit"]:
            self.exit()
        if words == ["close"]:
            for session in list(self.sessions.values()):
                self.close(session)
            say("sent")
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("--version", type=int, default=1)
    parser.add_argument("--start-response", type=int, default=0)
    parser.add_argument("--select-sources-response", type=int, default=0)
    parser.add_argument("--close-session-after", type=int, default=0)
    parser.add_argument("--exit-after", type=int, default=0)
    options = parser.parse_args()

    serve(options.address, BUS_NAME, lambda bus: Portal(bus, options))


if __name__ == "__main__":
    main()
