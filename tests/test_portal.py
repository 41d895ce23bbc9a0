"""The helper's input through the desktop portal, against the fake portal on
a private bus (tests/fake_portal.py): the requests it makes, the consent asked
once for every page, the permission it keeps for later starts, and the
failures the real portal cannot be made to show here (a portal that cannot
start the session, no screen to share, a session the desktop ends, a portal
that dies, a bus that vanishes). The real GNOME desktop and its dialog are in
test_portal_gnome.py.

The helper runs as on Wayland without a compositor that answers and without
ydotool, so the portal is its choice; a fake xdotool on its PATH answers for
XWayland, the route it falls back to. Needs dbus-daemon and python3-gi; a
missing one fails the test with its name."""
import asyncio
import os
import re
import stat
import unittest

import helperlib
import private_bus
from helperlib import Page, key, mouse, text, wait_for
from private_bus import FAKE_PORTAL, PrivateBus

CHOSEN = "Input backend: desktop portal (the desktop asks for consent at the first input)"
CONSENT = "Input backend: desktop portal (consent given)"
REFUSED = "WARNING: remote desktop permission refused by the user"
XWAYLAND = ["Input backend: xdotool (via XWayland)",
            "NOTE: xdotool via XWayland only works for X11 applications.",
            "  For full Wayland support: ydotool 1.0 or later (Debian 12's ydotool is 0.1, which does not work), or a compositor with virtual keyboards (sway), or GNOME's or KDE's remote desktop"]


class PortalTest(helperlib.HelperTestCase):
    def setUp(self):
        super().setUp()
        private_bus.require()
        self.bus = PrivateBus(self.tmp)
        self.addCleanup(self.bus.close)
        self.tools.add("xdotool")
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)
        self.addCleanup(self.loop.close)
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)

    def helper(self):
        return self.start(["--auto-exit=false"], env={
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address, "XDG_SESSION_TYPE": "wayland", "HOME": self.home})

    def page(self, helper):
        p = Page(helper, self.loop)
        self.addCleanup(p.close)
        return p

    def expect_lines(self, portal, *patterns):
        for pattern in patterns:
            portal.wait_line(re.escape(pattern) if isinstance(pattern, str) else pattern.pattern)

    def test_consent_is_asked_once_and_kept_for_later_starts(self):
        portal = self.bus.start_service(FAKE_PORTAL, "--version", "2")
        h = self.helper()
        self.assertIn(CHOSEN, h.messages())
        self.assertIn("Could not detect screen resolution, defaulting to 1920x1080", h.messages())

        first = self.page(h)
        first.send(mouse("move", 0.5, 0.5))
        # Asked at the first input, not at the connection; a lone Shift tap
        # first, so that the desktop's keyboard for the session exists before
        # a real key; the pointer's position is scaled from the screen to the
        # 1280x800 stream.
        self.expect_lines(portal, "CreateSession", "SelectDevices types=3 persist_mode=2",
                          "SelectSources types=1 multiple=false", "Start", re.compile(r"issued restore_token=(\w+)"))
        token = portal.lines[-1].split("=", 1)[1]
        self.expect_lines(portal, "NotifyKeyboardKeycode 42 1", "NotifyKeyboardKeycode 42 0",
                          "NotifyPointerMotionAbsolute 42 640.0 400.0")
        self.assertEqual(["NotifyKeyboardKeycode 42 1", "NotifyKeyboardKeycode 42 0"],
                         portal.lines[portal.lines.index("Start") + 2:][:2])
        h.wait_log(CONSENT)
        first.send(mouse("down", 0.25, 0.25), mouse("scroll", 0.25, 0.25, deltaY=100),
                   key("down", "a", "KeyA", ctrl=True), key("up", "a", "KeyA", ctrl=True))
        self.expect_lines(portal, "NotifyPointerMotionAbsolute 42 320.0 200.0", "NotifyPointerButton 272 1",
                          "NotifyPointerMotionAbsolute 42 320.0 200.0", "NotifyPointerAxisDiscrete 0 1",
                          "NotifyKeyboardKeycode 29 1", "NotifyKeyboardKeycode 30 1",
                          "NotifyKeyboardKeycode 30 0", "NotifyKeyboardKeycode 29 0")
        # Text goes in as keysyms of the layout, a held Ctrl let go of around
        # it; what the layout lacks is reported, not lost in silence.
        first.send(key("down", "Control", "ControlLeft", ctrl=True), text("Hi\u00e9"))
        self.expect_lines(portal, "NotifyKeyboardKeycode 29 1", "NotifyKeyboardKeycode 29 0",
                          "NotifyKeyboardKeysym 72 1", "NotifyKeyboardKeysym 72 0",
                          "NotifyKeyboardKeysym 105 1", "NotifyKeyboardKeysym 105 0", "NotifyKeyboardKeycode 29 1")
        h.wait_log("WARNING: cannot type 1 characters on this desktop")
        first.close()
        self.expect_lines(portal, "NotifyKeyboardKeycode 29 0")  # released at the session's end

        # Another page: the same portal session, no second request.
        second = self.page(h)
        second.send(mouse("move", 0.1, 0.1))
        self.expect_lines(portal, "NotifyPointerMotionAbsolute 42 128.0 80.0")
        self.assertEqual(1, portal.lines.count("Start"))

        # The permission is kept for the user alone and handed back at the
        # next start.
        path = os.path.join(self.home, ".local", "state", "orvanta", "portal-restore-token")
        with open(path) as f:
            self.assertEqual(token + "\n", f.read())
        self.assertEqual(0o600, stat.S_IMODE(os.stat(path).st_mode))
        h.stop()
        again = self.helper()
        self.page(again).send(mouse("move", 0.5, 0.5))
        self.expect_lines(portal, "CreateSession",
                          "SelectDevices types=3 persist_mode=2 restore_token=%s" % token)

    def test_refusal_falls_back_and_never_asks_again(self):
        portal = self.bus.start_service(FAKE_PORTAL, "--start-response", "1")
        h = self.helper()
        first = self.page(h)
        first.send(mouse("move", 0.5, 0.5))
        msgs = h.wait_log(XWAYLAND[-1])
        self.assertEqual([REFUSED, "  The desktop will not ask again until the helper is restarted."] + XWAYLAND,
                         msgs[msgs.index(REFUSED):])
        # The message that waited for the answer is dropped; the next ones,
        # from any page, go to XWayland.
        first.send(mouse("move", 0.25, 0.25))
        self.tools.wait_runs(2)
        self.page(h).send(mouse("move", 0.75, 0.75))
        self.assertEqual([["xdotool", "getmouselocation"], ["xdotool", "mousemove", "--screen", "0", "480", "270"],
                          ["xdotool", "mousemove", "--screen", "0", "1440", "810"]], self.tools.wait_runs(3))
        portal.command("close")  # answered after every call before it
        portal.wait_line("sent")
        self.assertEqual(1, portal.lines.count("Start"))

    def test_failures_fall_back_and_the_helper_keeps_serving(self):
        cases = [
            # (portal options, what happens after consent, the warning)
            (["--start-response", "2"], None,
             "WARNING: desktop portal failed: the remote desktop session did not start (answer 2; "
             "is PipeWire running?)"),
            # The Shift tap as the session starts is 2 calls: the move is the 3rd.
            (["--close-session-after", "3"], None, "WARNING: the desktop ended the remote desktop session"),
            (["--exit-after", "3"], None, "WARNING: the desktop ended the remote desktop session"),
            ([], "kill the bus", re.compile(r"^WARNING: desktop portal lost: ")),
        ]
        for n, (options, then, warning) in enumerate(cases):
            with self.subTest(options=options, then=then):
                os.mkdir(os.path.join(self.tmp, "case%d" % n))
                self.bus = PrivateBus(os.path.join(self.tmp, "case%d" % n))
                self.addCleanup(self.bus.close)
                portal = self.bus.start_service(FAKE_PORTAL, *options)
                h = self.helper()
                page = self.page(h)
                page.send(mouse("move", 0.5, 0.5))
                if "--start-response" not in options:
                    portal.wait_line(re.escape("NotifyPointerMotionAbsolute 42 640.0 400.0"))
                if then == "kill the bus":
                    self.bus.kill()
                # Each further move meets the end, until the helper has
                # fallen back (a dying portal may fail one call first).
                for _ in range(20):
                    if XWAYLAND[0] in h.messages():
                        break
                    page.send(mouse("move", 0.1, 0.1))
                    try:
                        h.wait_log(XWAYLAND[0], timeout=0.5)
                    except AssertionError:
                        pass
                msgs = h.wait_log(XWAYLAND[0])
                self.assertTrue([m for m in msgs if (warning.search(m) if isinstance(warning, re.Pattern)
                                                     else m == warning)], msgs)
                page.send(mouse("move", 0.5, 0.25))
                wait_for("the move after the fallback", lambda: ["xdotool", "mousemove", "--screen", "0", "960", "270"]
                         in self.tools.runs_text())
                self.assertEqual("hello", self.page(h).hello["type"])
                h.stop()
                self.tools.clear()

    def test_without_a_screen_to_share_keys_still_work(self):
        portal = self.bus.start_service(FAKE_PORTAL, "--select-sources-response", "2")
        h = self.helper()
        page = self.page(h)
        page.send(key("down", "a", "KeyA"), mouse("move", 0.5, 0.5))
        self.expect_lines(portal, "Start", "NotifyKeyboardKeycode 30 1")
        h.wait_log("WARNING: desktop portal: no screen to share (SelectSources answered 2); the pointer will not move")
        h.wait_log(CONSENT)
        self.assertNotIn(XWAYLAND[0], h.messages())

    def test_without_a_session_bus_the_log_is_as_before(self):
        h = self.start(["--auto-exit=false"], env={
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-bus"),
            "XDG_SESSION_TYPE": "wayland"})
        msgs = h.messages()
        start = msgs.index("Display server: Wayland")
        self.assertEqual(["Display server: Wayland"] + XWAYLAND, msgs[start:start + 4])
        self.assertFalse([m for m in msgs if "portal" in m], msgs)

    def test_without_libsystemd_a_note_says_why_and_xwayland_serves(self):
        if not os.path.exists(os.path.join(helperlib.STUB_SYSTEMD_DIR, "libsystemd.so.0")):
            self.fail("missing: %s/libsystemd.so.0 (built with the tests)" % helperlib.STUB_SYSTEMD_DIR)
        # A portal that would answer: the helper cannot speak to it.
        self.bus.start_service(FAKE_PORTAL)
        h = self.start(["--auto-exit=false"], env={
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address, "XDG_SESSION_TYPE": "wayland", "HOME": self.home,
            "LD_LIBRARY_PATH": helperlib.STUB_SYSTEMD_DIR})
        msgs = h.messages()
        start = msgs.index("Display server: Wayland")
        self.assertEqual(["Display server: Wayland",
                          "NOTE: desktop portal input unavailable: sd-bus unavailable: libsystemd.so.0: "
                          "symbol sd_bus_add_match not found"] + XWAYLAND, msgs[start:start + 5])
        self.page(h).send(mouse("move", 0.5, 0.25))
        wait_for("the move through xdotool", lambda: ["xdotool", "mousemove", "--screen", "0", "960", "270"]
                 in self.tools.runs_text())


if __name__ == "__main__":
    unittest.main()
