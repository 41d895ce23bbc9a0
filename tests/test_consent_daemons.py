"""Browser origins approved through a real notification daemon, answered as a
click on "Allow" or "Deny" would: mako under a headless sway
(tests/test_wayland.py's desktop), answered with makoctl; and dunst on Xvfb,
which sends its signals to the asking connection alone, answered through its
context menu with a scripted menu program. Each daemon and the helper share a
private bus (private_bus.py) that the daemon's user can reach. Every program
the test needs must be installed; a missing one fails the test with its
name."""
import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest

import private_bus
import helperlib
from helperlib import HelperTestCase, wait_for, wait_listening
from private_bus import PrivateBus
from test_session import HELLO, RawClient, handshake
from desktops import X11Desktop as XDesktop
from test_wayland import REQUIRED, SYSTEM_PATH, Desktop, as_user

QUESTION = "%s wants to control this computer's pointer and keyboard"


def upgraded(h, origin):
    """A connection from `origin`: upgraded at once, its hello held until
    the answer."""
    c = RawClient(h.port, request=handshake(headers={"Origin": origin}))
    assert c.read_answer()[0] == "HTTP/1.1 101 Switching Protocols"
    return c


def close_of(c):
    """The code and reason of the close frame that ends `c`."""
    while True:
        opcode, payload = c.recv_frame()
        assert opcode != 1, payload
        if opcode == 8:
            return struct.unpack("!H", payload[:2])[0], payload[2:].decode()


class MakoTest(HelperTestCase):
    def setUp(self):
        super().setUp()
        helperlib.fail_missing(helperlib.missing_programs(REQUIRED + ["mako", "makoctl", "busctl", "jq"], SYSTEM_PATH) +
                               private_bus.lacking(), SYSTEM_PATH)
        self.desktop = Desktop()
        self.addCleanup(self.desktop.stop)
        # A bus that the desktop's user reaches too.
        bus_dir = tempfile.mkdtemp(prefix="orvanta-bus-")
        self.addCleanup(shutil.rmtree, bus_dir, ignore_errors=True)
        os.chmod(bus_dir, 0o755)
        self.bus = PrivateBus(bus_dir)
        self.addCleanup(self.bus.close)
        config = os.path.join(self.desktop.tmp, "config")
        os.makedirs(os.path.join(config, "mako"))
        open(os.path.join(config, "mako", "config"), "w").close()
        for d, _, files in os.walk(config):
            os.chmod(d, 0o755)
            for f in files:
                os.chmod(os.path.join(d, f), 0o644)
        env = dict(self.desktop.env, PATH=SYSTEM_PATH, HOME=self.desktop.runtime, XDG_CONFIG_HOME=config,
                   DBUS_SESSION_BUS_ADDRESS=self.bus.address)
        self.desktop.spawn(as_user() + [shutil.which("mako", path=SYSTEM_PATH)], env,
                           os.path.join(self.desktop.tmp, "mako.log"))
        wait_for("mako on the bus", lambda: self.list_notifications().returncode == 0, interval=0.1)
        self.state = os.path.join(self.tmp, "state")

    def makoctl(self, *args):
        return subprocess.run(["makoctl"] + list(args), capture_output=True, text=True,
                              env={"PATH": SYSTEM_PATH, "DBUS_SESSION_BUS_ADDRESS": self.bus.address})

    def list_notifications(self):
        # mako's own bus call, which makoctl list printed as JSON up to mako
        # 1.8 and prints as text since: asked directly, the same on both.
        return subprocess.run(["busctl", "--user", "--json=short", "call", "org.freedesktop.Notifications",
                               "/fr/emersion/Mako", "fr.emersion.Mako", "ListNotifications"],
                              capture_output=True, text=True,
                              env={"PATH": SYSTEM_PATH, "DBUS_SESSION_BUS_ADDRESS": self.bus.address})

    def shown(self):
        """{body: id} of the notifications on screen."""
        out = self.list_notifications()
        if out.returncode != 0:
            return {}
        return {n["body"]["data"]: n["id"]["data"] for n in json.loads(out.stdout)["data"][0]}

    def ask(self, h, origin):
        """A connection from `origin`, and the id of the notification it raised."""
        c = upgraded(h, origin)
        self.addCleanup(c.sock.close)
        nid = wait_for("the question about " + origin, lambda: self.shown().get(QUESTION % origin), interval=0.1)
        return c, nid

    def test_allow_and_deny_with_mako(self):
        h = self.start(["--auto-exit=false"], env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address,
                                                   "XDG_STATE_HOME": self.state})
        wait_listening(h.port)

        allowed, nid = self.ask(h, "https://remote.example.com")
        self.assertEqual(self.makoctl("invoke", "-n", str(nid), "allow").returncode, 0)
        self.assertEqual(allowed.recv_data(), HELLO)
        h.wait_log("Origin approved by the user: https://remote.example.com")
        # mako keeps a notification after an action: the helper withdraws it.
        wait_for("the answered question withdrawn", lambda: nid not in self.shown().values(), interval=0.1)
        with open(os.path.join(self.state, "orvanta", "approved-origins")) as f:
            self.assertEqual(f.read(), "https://remote.example.com\n")

        denied, nid = self.ask(h, "https://other.example")
        self.assertEqual(self.makoctl("invoke", "-n", str(nid), "deny").returncode, 0)
        self.assertEqual(close_of(denied), (1008, "not approved on the desktop: denied"))
        h.wait_log("Browser refused: origin not approved by the user: https://other.example (denied) "
                   "(closed with 1008)")
        wait_for("the refused question withdrawn", lambda: nid not in self.shown().values(), interval=0.1)

    def test_dismissal_and_exit_with_mako(self):
        h = self.start(["--auto-exit=false"], env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address,
                                                   "XDG_STATE_HOME": self.state})
        wait_listening(h.port)
        # The click that closes a notification refuses only the page that
        # waited; its next connection asks again.
        dismissed, nid = self.ask(h, "https://remote.example.com")
        self.assertEqual(self.makoctl("dismiss", "-n", str(nid)).returncode, 0)
        self.assertEqual(close_of(dismissed), (1008, "not approved on the desktop: dismissed"))
        self.ask(h, "https://remote.example.com")
        # The helper's exit takes its question off the screen.
        h.proc.send_signal(signal.SIGTERM)
        self.assertEqual(h.wait_exit(), 0)
        wait_for("the question withdrawn at exit", lambda: self.makoctl("list").returncode == 0 and not self.shown(),
                 interval=0.1)



DUNST_CONFIG = """\
[global]
    idle_threshold = 0
    dmenu = %s
"""

# dunst's menu program: given "#Label (summary) [id,key]" lines, picks the
# action named in the file beside it.
CHOOSE = """#!/bin/sh
exec grep -m1 ",$(cat %s)]"
"""


class DunstTest(HelperTestCase):
    def setUp(self):
        super().setUp()
        helperlib.fail_missing(helperlib.missing_programs(["Xvfb", "dunst", "dunstctl", "dbus-send"], SYSTEM_PATH) +
                               private_bus.lacking(), SYSTEM_PATH)
        self.desktop = XDesktop()
        self.addCleanup(self.desktop.close)
        display = self.desktop.start_xvfb()
        self.bus = PrivateBus(self.tmp)
        self.addCleanup(self.bus.close)
        self.choice = os.path.join(self.tmp, "choice")
        choose = os.path.join(self.tmp, "choose.sh")
        with open(choose, "w") as f:
            f.write(CHOOSE % self.choice)
        os.chmod(choose, 0o755)
        config = os.path.join(self.tmp, "dunstrc")
        with open(config, "w") as f:
            f.write(DUNST_CONFIG % choose)
        self.env = {"PATH": SYSTEM_PATH, "HOME": self.tmp, "DISPLAY": display,
                    "DBUS_SESSION_BUS_ADDRESS": self.bus.address}
        with open(os.path.join(self.tmp, "dunst.log"), "wb") as log:
            self.desktop.spawn(["dunst", "-conf", config], self.env, stdout=log, stderr=log)
        wait_for("dunst on the bus", lambda: self.dunstctl("is-paused").returncode == 0, interval=0.1)
        self.state = os.path.join(self.tmp, "state")

    def dunstctl(self, *args):
        return subprocess.run(["dunstctl"] + list(args), capture_output=True, text=True, env=self.env)

    def displayed(self):
        out = self.dunstctl("count", "displayed")
        return int(out.stdout) if out.returncode == 0 and out.stdout.strip().isdigit() else -1

    def answer(self, key):
        """Picks `key` from the menu of the one notification on screen."""
        wait_for("the question on screen", lambda: self.displayed() == 1, interval=0.1)
        with open(self.choice, "w") as f:
            f.write(key)
        self.assertEqual(self.dunstctl("context").returncode, 0)

    def test_allow_and_deny_with_dunst(self):
        h = self.start(["--auto-exit=false"], env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address,
                                                   "XDG_STATE_HOME": self.state})
        wait_listening(h.port)

        allowed = upgraded(h, "https://remote.example.com")
        self.addCleanup(allowed.sock.close)
        self.answer("allow")
        self.assertEqual(allowed.recv_data(), HELLO)
        h.wait_log("Origin approved by the user: https://remote.example.com")
        # dunst keeps a notification after an action: the helper withdraws it.
        wait_for("the answered question withdrawn", lambda: self.displayed() == 0, interval=0.1)

        denied = upgraded(h, "https://other.example")
        self.addCleanup(denied.sock.close)
        self.answer("deny")
        self.assertEqual(close_of(denied), (1008, "not approved on the desktop: denied"))
        h.wait_log("Browser refused: origin not approved by the user: https://other.example (denied) "
                   "(closed with 1008)")
        wait_for("the refused question withdrawn", lambda: self.displayed() == 0, interval=0.1)

        # Closing it (dunstctl close, as a click does) refuses only the page
        # that waited; its next connection asks again, and the helper's exit
        # takes that question off the screen.
        dismissed = upgraded(h, "https://third.example")
        self.addCleanup(dismissed.sock.close)
        wait_for("the question on screen", lambda: self.displayed() == 1, interval=0.1)
        self.assertEqual(self.dunstctl("close").returncode, 0)
        self.assertEqual(close_of(dismissed), (1008, "not approved on the desktop: dismissed"))
        again = upgraded(h, "https://third.example")
        self.addCleanup(again.sock.close)
        wait_for("the question on screen again", lambda: self.displayed() == 1, interval=0.1)
        h.proc.send_signal(signal.SIGTERM)
        self.assertEqual(h.wait_exit(), 0)
        wait_for("the question withdrawn at exit", lambda: self.displayed() == 0, interval=0.1)


if __name__ == "__main__":
    unittest.main()
