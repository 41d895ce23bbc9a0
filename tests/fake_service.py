"""What the fake services on the tests' private bus share (fake_portal.py,
fake_notifications.py): their output lines, and the run of one service that
owns its name on the bus, reads commands from standard input and ends when
the bus goes away."""
import os
import sys

from gi.repository import Gio, GLib


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def serve(address, bus_name, make_service):
    """Connects to the bus at `address`, makes the service with
    make_service(bus), owns `bus_name` (says "ready", or fails), then feeds
    standard input to the service's on_command until the process ends."""
    bus = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    service = make_service(bus)

    def on_closed(connection, remote_peer_vanished, error):
        say("bus gone")
        os._exit(0)

    bus.connect("closed", on_closed)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (bus_name, 4)), None, 0, -1, None)
    if reply.unpack()[0] != 1:
        say("could not own the name")
        sys.exit(1)
    say("ready")
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, service.on_command)
    GLib.MainLoop().run()
