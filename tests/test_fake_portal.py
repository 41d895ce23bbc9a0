"""The fake desktop portal (tests/fake_portal.py) answers as the real portal
does: request paths, Responses sent to the caller after the reply, sessions
that belong to their connection, and the failures its options choose. The
helper's portal tests rely on it.

Needs dbus-daemon and python3-gi; a missing one fails the test with its name.
"""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import private_bus  # noqa: E402
from private_bus import FAKE_PORTAL, TIMEOUT, PrivateBus  # noqa: E402

try:
    from gi.repository import Gio, GLib
except ImportError:
    Gio = GLib = None

PORTAL = "org.freedesktop.portal.Desktop"
BASE = "/org/freedesktop/portal/desktop"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
CAST = "org.freedesktop.portal.ScreenCast"
ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied"


def u(value):
    return GLib.Variant("u", value)


class Client:
    """An application's connection to the bus, calling the portal and keeping
    every signal addressed to it or broadcast."""

    def __init__(self, address):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.prefix = self.bus.get_unique_name()[1:].replace(".", "_")
        self.signals = []  # (path, member, arguments)
        self.bus.signal_subscribe(None, None, None, None, None, Gio.DBusSignalFlags.NONE,
                                  lambda _c, _s, path, _i, member, args: self.signals.append((path, member,
                                                                                              args.unpack())))
        self.tokens = 0

    def call(self, interface, method, signature, *args, path=BASE):
        reply = self.bus.call_sync(PORTAL, path, interface, method, GLib.Variant("(%s)" % signature, args), None,
                                   Gio.DBusCallFlags.NONE, int(TIMEOUT * 1000), None)
        return reply.unpack()

    def error(self, interface, method, signature, *args, path=BASE):
        """The D-Bus error name of a call that must fail."""
        try:
            self.call(interface, method, signature, *args, path=path)
        except GLib.Error as e:
            return Gio.DBusError.get_remote_error(e)
        raise AssertionError("%s succeeded" % method)

    def wait_signal(self, path, member, arg0=None):
        deadline = time.monotonic() + TIMEOUT
        context = GLib.MainContext.default()
        wake = GLib.timeout_add(50, lambda: True)
        try:
            while True:
                for i, (p, m, args) in enumerate(self.signals):
                    if (p, m) == (path, member) and arg0 in (None, args[0]):
                        del self.signals[i]
                        return args
                if time.monotonic() > deadline:
                    raise AssertionError("no %s on %s; signals %r" % (member, path, self.signals))
                context.iteration(True)
        finally:
            GLib.source_remove(wake)

    def request(self, interface, method, signature, *args, **options):
        """Calls a method that starts a request (options last) and returns its
        Response: (code, results)."""
        self.tokens += 1
        token = "t%d" % self.tokens
        options["handle_token"] = GLib.Variant("s", token)
        handle = self.call(interface, method, signature + "a{sv}", *args, options)[0]
        # The path is known before the call: a client listens there first.
        expected = "%s/request/%s/%s" % (BASE, self.prefix, token)
        if handle != expected:
            raise AssertionError("request path %s, expected %s" % (handle, expected))
        return self.wait_signal(expected, "Response")

    def start_session(self, **devices):
        """CreateSession, SelectDevices, SelectSources, Start; returns the
        session path and Start's results."""
        code, results = self.request(REMOTE, "CreateSession", "", session_handle_token=GLib.Variant("s", "s1"))
        session = results["session_handle"]
        if code != 0 or session != "%s/session/%s/s1" % (BASE, self.prefix):
            raise AssertionError("CreateSession answered %r %r" % (code, results))
        self.request(REMOTE, "SelectDevices", "o", session, types=u(3), **devices)
        self.request(CAST, "SelectSources", "o", session, types=u(1), multiple=GLib.Variant("b", False))
        return session, self.request(REMOTE, "Start", "os", session, "")


class FakePortalTest(unittest.TestCase):

    def setUp(self):
        lacking = private_bus.lacking()
        if lacking:
            self.fail("missing: %s; scripts/test.sh installs them" % ", ".join(lacking))
        self.new_bus()

    def new_bus(self):
        tmp = tempfile.mkdtemp(prefix="orvanta-portal-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        self.bus = PrivateBus(tmp)
        self.addCleanup(self.bus.close)

    def start(self, *options):
        self.portal = self.bus.start_service(FAKE_PORTAL, *options)
        return Client(self.bus.address)

    def test_consent_gives_a_stream_input_and_a_restore_token_from_version_2(self):
        for version in (1, 2):
            with self.subTest(version=version):
                self.bus.close()
                self.new_bus()
                client = self.start("--version", str(version))
                session, (code, results) = client.start_session(persist_mode=u(2),
                                                                restore_token=GLib.Variant("s", "abc"))
                self.assertEqual(["CreateSession", "SelectDevices types=3 persist_mode=2 restore_token=abc",
                                  "SelectSources types=1 multiple=false", "Start"],
                                 [self.portal.line() for _ in range(4)])
                self.assertEqual(0, code)
                token = results.pop("restore_token", None)
                self.assertEqual({"devices": 3, "streams": [(42, {"size": (1280, 800), "position": (0, 0),
                                                                  "source_type": 1})]}, results)
                if version == 1:
                    self.assertIsNone(token)
                else:
                    self.assertEqual("issued restore_token=%s" % token, self.portal.line())
                    self.assertNotEqual("abc", token)
                for method, signature, args, line in (
                        ("NotifyPointerMotionAbsolute", "udd", (42, 640.0, 400.0),
                         "NotifyPointerMotionAbsolute 42 640.0 400.0"),
                        ("NotifyPointerButton", "iu", (272, 1), "NotifyPointerButton 272 1"),
                        ("NotifyPointerAxisDiscrete", "ui", (0, -1), "NotifyPointerAxisDiscrete 0 -1"),
                        ("NotifyKeyboardKeycode", "iu", (30, 0), "NotifyKeyboardKeycode 30 0"),
                        ("NotifyKeyboardKeysym", "iu", (97, 1), "NotifyKeyboardKeysym 97 1")):
                    client.call(REMOTE, method, "oa{sv}" + signature, session, {}, *args)
                    self.assertEqual(line, self.portal.line())
                # Absolute motion names the stream that Start gave.
                self.assertEqual("org.freedesktop.DBus.Error.Failed",
                                 client.error(REMOTE, "NotifyPointerMotionAbsolute", "oa{sv}udd", session, {}, 7,
                                              1.0, 1.0))
                self.assertEqual(version, client.call("org.freedesktop.DBus.Properties", "Get", "ss", REMOTE,
                                                      "version")[0])

    def test_a_refused_start_or_a_screen_cast_without_pipewire(self):
        for option, sources, start in (("--start-response=1", 0, (1, {})),
                                       ("--select-sources-response=2", 2, (0, {"devices": 3}))):
            with self.subTest(option=option):
                self.bus.close()
                self.new_bus()
                client = self.start(option)
                code, results = client.request(REMOTE, "CreateSession", "")
                session = results["session_handle"]
                self.assertEqual((sources, {}), client.request(CAST, "SelectSources", "o", session, types=u(1)))
                self.assertEqual(start, client.request(REMOTE, "Start", "os", session, ""))
                # A refused session is gone; one without a stream has no absolute motion.
                error = ACCESS_DENIED if start[0] else "org.freedesktop.DBus.Error.Failed"
                self.assertEqual(error, client.error(REMOTE, "NotifyPointerMotionAbsolute", "oa{sv}udd", session,
                                                     {}, 42, 1.0, 1.0))
                self.portal.wait_line("error %s .*" % error)

    def test_only_the_creator_may_use_a_session(self):
        client = self.start()
        session, _ = client.start_session()
        other = Client(self.bus.address)
        for method, signature, args in (("NotifyPointerButton", "oa{sv}iu", (session, {}, 272, 1)),
                                        ("SelectDevices", "oa{sv}", (session, {})),
                                        ("NotifyPointerButton", "oa{sv}iu", (BASE + "/session/1_99/s1", {}, 272, 1))):
            with self.subTest(method=method, session=args[0]):
                caller = client if "1_99" in args[0] else other
                self.assertEqual(ACCESS_DENIED, caller.error(REMOTE, method, signature, *args))
                self.portal.wait_line("error %s Invalid session %s" % (ACCESS_DENIED, args[0]))

    def test_the_session_closes_the_portal_dies_or_the_bus_vanishes(self):
        client = self.start("--close-session-after", "2")
        session, _ = client.start_session()
        for _ in range(2):
            client.call(REMOTE, "NotifyPointerButton", "oa{sv}iu", session, {}, 272, 1)
        self.assertEqual(({},), client.wait_signal(session, "Closed"))
        self.portal.wait_line("Closed " + session)
        self.assertEqual(ACCESS_DENIED, client.error(REMOTE, "NotifyPointerButton", "oa{sv}iu", session, {}, 272, 0))

        # The "close" command does the same at once, for the sessions whose
        # callers are still there.
        session, _ = client.start_session()
        leaving = Client(self.bus.address)
        left, _ = leaving.start_session()
        leaving.bus.close_sync(None)
        self.portal.wait_line("gone " + left)
        self.portal.command("close")
        self.assertEqual("Closed " + session, self.portal.wait_line("Closed .*|sent").group(0))
        self.assertEqual("sent", self.portal.line())
        client.wait_signal(session, "Closed")

        self.bus.close()
        self.new_bus()
        client = self.start("--exit-after", "1")
        session, _ = client.start_session()
        client.call(REMOTE, "NotifyPointerButton", "oa{sv}iu", session, {}, 272, 1)
        self.portal.wait_line("exit")
        self.assertEqual("", client.wait_signal("/org/freedesktop/DBus", "NameOwnerChanged", PORTAL)[2])
        # The private bus starts no portal in its place.
        self.assertEqual("org.freedesktop.DBus.Error.ServiceUnknown",
                         client.error(REMOTE, "NotifyPointerButton", "oa{sv}iu", session, {}, 272, 0))

        self.bus.close()
        self.new_bus()
        self.start()
        self.bus.kill()
        self.portal.wait_line("bus gone")


if __name__ == "__main__":
    unittest.main()
