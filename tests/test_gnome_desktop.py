"""The GNOME test desktop works end to end: a portal client of our own (not
the helper) asks for remote desktop with one monitor stream, the consent
dialog is answered for real, and what the client sends arrives in wev. The
helper's GNOME tests stand on this desktop."""
import os
import unittest

import gnome_desktop
from gnome_desktop import HEIGHT, WIDTH, GnomeDesktop
from portal_client import PortalClient

KEY_A, KEY_LEFTSHIFT = 30, 42  # Linux key codes


class ConsentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = GnomeDesktop()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def setUp(self):
        self.wev = self.desktop.wev
        self.client = PortalClient(self.desktop.address)
        self.addCleanup(self.client.close)
        self.assertEqual(self.client.create_session(), 0)
        self.assertEqual(self.client.select(), 0)
        self.mark = self.desktop.mark()

    def test_accepted_gives_the_monitor_and_input_arrives_in_the_window(self):
        answer = self.client.start()
        self.desktop.accept_dialog(self.mark)
        code, results = answer()
        self.assertEqual(code, 0, results)
        self.assertEqual(results["devices"], 3)  # keyboard and pointer
        self.assertEqual(len(results["streams"]), 1, results)
        stream, props = results["streams"][0]
        self.assertEqual(props["size"], (WIDTH, HEIGHT))

        mark = self.desktop.mark()
        self.client.move_to(stream, WIDTH / 2, HEIGHT / 2)
        self.wev.wait("the pointer at 640,400", lambda e: e.interface == "wl_pointer" and e.name in (
            "enter", "motion") and e.field(r"x, y: ([-\d.]+, [-\d.]+)") == "640.000000, 400.000000", mark)
        # A new virtual keyboard may lose its first event: Shift first.
        for code in (KEY_LEFTSHIFT, KEY_A):
            self.client.key(code, True)
            self.client.key(code, False)
        self.wev.wait("the key a", lambda e: e.name == "key" and "(pressed)" in e.lines[0] and
                      e.field(r"^sym: (\S+)") == "a", mark)

    def test_declined_answers_1_and_wev_has_the_focus_again(self):
        answer = self.client.start()
        self.desktop.decline_dialog(self.mark)
        self.assertEqual(answer(), (1, {}))


class LifeTest(unittest.TestCase):
    def test_a_missing_program_is_named(self):
        saved = gnome_desktop.PROGRAMS
        gnome_desktop.PROGRAMS = saved + ["orvanta-no-such-program"]
        try:
            with self.assertRaisesRegex(AssertionError, "missing on .*: orvanta-no-such-program;"):
                GnomeDesktop()
        finally:
            gnome_desktop.PROGRAMS = saved

    def test_stop_leaves_no_process_and_no_files(self):
        with GnomeDesktop() as desktop:
            tmp = desktop.tmp
            pids = [p.pid for _, p in desktop.procs]
            self.assertEqual(desktop.dead(), [])

        def ours():
            """Live processes started with the desktop's environment."""
            found = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/environ" % pid, "rb") as f:
                        if tmp.encode() in f.read():
                            found.append(pid)
                except OSError:
                    pass
            return found
        self.assertEqual(ours(), [])
        for pid in pids:
            self.assertFalse(os.path.exists("/proc/%d" % pid), pid)
        self.assertFalse(os.path.exists(tmp))


if __name__ == "__main__":
    unittest.main()
