"""A stand-in for the login manager (org.freedesktop.login1) on a private
D-Bus bus, for the system-event tests. Uses python3-gi's Gio.

    fake_login_manager.py BUS_ADDRESS

Owns the name, answers GetSession (session "c7" only) and GetSessionByPID
(any process: session "by_pid"), prints "ready" once the name is its own and
a line per method call ("GetSessionByPID 1234"). Reads commands, one a line,
and prints "sent" after each signal:
    lock SESSION | unlock SESSION   the Lock or Unlock signal of that session
    sleep | resume                  the manager's PrepareForSleep(true/false)
"""
import sys

from gi.repository import Gio, GLib

BASE = "/org/freedesktop/login1"
INTERFACES = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <signal name="Lock"/>
    <signal name="Unlock"/>
  </interface>
</node>
"""


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main():
    bus = Gio.DBusConnection.new_for_address_sync(
        sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACES)

    def on_call(connection, sender, path, interface, method, params, invocation):
        arg = params.unpack()[0]
        say("%s %s" % (method, arg))
        if method == "GetSessionByPID":
            invocation.return_value(GLib.Variant("(o)", (BASE + "/session/by_pid",)))
        elif arg == "c7":
            invocation.return_value(GLib.Variant("(o)", (BASE + "/session/c7",)))
        else:
            invocation.return_dbus_error("org.freedesktop.login1.NoSuchSession", "No session '%s' known" % arg)

    bus.register_object(BASE, info.interfaces[0], on_call, None, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", ("org.freedesktop.login1", 4)), None, 0, -1, None)
    if reply.unpack()[0] != 1:
        say("could not own the name")
        sys.exit(1)
    say("ready")

    def on_command(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if words[0] in ("lock", "unlock"):
            member = "Lock" if words[0] == "lock" else "Unlock"
            bus.emit_signal(None, BASE + "/session/" + words[1], "org.freedesktop.login1.Session", member, None)
        else:
            bus.emit_signal(None, BASE, "org.freedesktop.login1.Manager", "PrepareForSleep",
                            GLib.Variant("(b)", (words[0] == "sleep",)))
        bus.flush_sync(None)
        say("sent")
        return True

    loop = GLib.MainLoop()
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_command)
    loop.run()


if __name__ == "__main__":
    main()
