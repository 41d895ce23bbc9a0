"""A stand-in for the desktop's notification service
(org.freedesktop.Notifications) on a private D-Bus bus, for the tests of the
helper asking the user about browser origins: it answers as a person would,
on command, and shows the failures real daemons cannot be made to show on
demand. Uses python3-gi's Gio. The real daemons are in test_consent_daemons.py.

    fake_notifications.py BUS_ADDRESS [--broadcast] [--no-actions] [--markup]

Serves /org/freedesktop/Notifications with GetCapabilities, Notify,
CloseNotification and GetServerInformation. Like dunst, its signals go to
the connection that sent Notify alone; --broadcast sends them to everyone,
like mako. Like both, it never closes a notification after an action: an
action invoked twice is signalled twice.

  --no-actions  GetCapabilities offers no "actions" (only "body")
  --markup      GetCapabilities offers "body-markup"

Prints, one line per event: "ready" once the name is its own; "Notify ID
app=APP summary=SUMMARY body=BODY actions=K1,L1,... urgency=N expire=MS" for
each notification shown (ids count from 1); "CloseNotification ID" for each
withdrawal asked for; "exit" before it ends, and "bus gone" when the bus
vanishes (it ends then too).
Reads commands, one a line, each answered with "sent":
  "invoke ID KEY"  ActionInvoked(ID, KEY), as a click on an action
  "dismiss ID"     NotificationClosed(ID, 2), as the user closing it
  "forge ID KEY"   ActionInvoked(ID, KEY) broadcast from another connection,
                   as another program on the bus could send
  "exit"           ends at once, without a word on the bus
It ends at the end of its input too.
"""
import argparse
import os

from gi.repository import Gio, GLib

from fake_service import say, serve

BUS_NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


class Service:
    def __init__(self, bus, options):
        self.bus = bus
        self.options = options
        self.next_id = 1
        self.owners = {}  # id -> the connection that showed it, kept after it closes
        self.shown = set()  # ids not closed yet
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
        bus.register_object(PATH, info.interfaces[0], self.on_call, None, None)

    def signal(self, notification_id, member, params):
        destination = None if self.options.broadcast else self.owners.get(notification_id)
        self.bus.emit_signal(destination, PATH, BUS_NAME, member, params)
        self.bus.flush_sync(None)

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "GetCapabilities":
            caps = ["body"] + ([] if self.options.no_actions else ["actions"])
            caps += ["body-markup"] if self.options.markup else []
            invocation.return_value(GLib.Variant("(as)", (caps,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "orvanta tests", "1", "1.2")))
        elif method == "Notify":
            app, replaces, icon, summary, body, actions, hints, expire = params.unpack()
            notification_id = self.next_id
            self.next_id += 1
            self.owners[notification_id] = sender
            self.shown.add(notification_id)
            invocation.return_value(GLib.Variant("(u)", (notification_id,)))
            say("Notify %d app=%s summary=%s body=%s actions=%s urgency=%s expire=%d" % (
                notification_id, app, summary, body, ",".join(actions), hints.get("urgency"), expire))
        elif method == "CloseNotification":
            (notification_id,) = params.unpack()
            invocation.return_value(None)
            say("CloseNotification %d" % notification_id)
            if notification_id in self.shown:
                self.shown.discard(notification_id)
                self.signal(notification_id, "NotificationClosed", GLib.Variant("(uu)", (notification_id, 3)))

    def forge(self, notification_id, key):
        other = Gio.DBusConnection.new_for_address_sync(
            self.options.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        other.emit_signal(None, PATH, BUS_NAME, "ActionInvoked", GLib.Variant("(us)", (notification_id, key)))
        other.flush_sync(None)
        other.close_sync(None)

    def on_command(self, channel, condition):
        line = channel.readline()
        words = line.split()
        if not line or words == ["exit"]:
            self.bus.flush_sync(None)
            say("exit")
            os._exit(0)
        if len(words) == 3 and words[0] == "invoke":
            notification_id = int(words[1])
            self.signal(notification_id, "ActionInvoked", GLib.Variant("(us)", (notification_id, words[2])))
        elif len(words) == 2 and words[0] == "dismiss":
            notification_id = int(words[1])
            self.shown.discard(notification_id)
            self.signal(notification_id, "NotificationClosed", GLib.Variant("(uu)", (notification_id, 2)))
        elif len(words) == 3 and words[0] == "forge":
            self.forge(int(words[1]), words[2])
        say("sent")
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("--broadcast", action="store_true")
    parser.add_argument("--no-actions", action="store_true")
    parser.add_argument("--markup", action="store_true")
    options = parser.parse_args()

    serve(options.address, BUS_NAME, lambda bus: Service(bus, options))


if __name__ == "__main__":
    main()
