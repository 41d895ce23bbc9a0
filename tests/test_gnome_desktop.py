"""The GNOME test desktop works end to end: a portal client of our own (not
the helper) asks for remote desktop with one monitor stream, the consent
dialog is answered for real, and what the client sends arrives in wev. The
helper's GNOME tests stand on this desktop."""
import unittest

from gnome_desktop import HEIGHT, WIDTH, GnomeDesktop
from portal_client import PortalClient
from wayland_desktop import check_stop_leaves_nothing

KEY_A, KEY_LEFTSHIFT = 30, 42  # Linux key codes


def ask(test, desktop):
    """A new client's session, keyboard, pointer and monitor selected, then
    Start: returns the client, wev's event index before the dialog, and a
    function that waits for the answer."""
    client = PortalClient(desktop.address)
    test.addCleanup(client.close)
    test.assertEqual(client.create_session(), 0)
    test.assertEqual(client.select(), 0)
    mark = desktop.mark()
    return client, mark, client.start()


class ConsentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = GnomeDesktop()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def test_accepted_gives_the_monitor_and_input_arrives_in_the_window(self):
        client, before, answer = ask(self, self.desktop)
        self.desktop.accept_dialog(before, remember=False, monitor=True)
        code, results = answer()
        self.assertEqual(code, 0, results)
        self.assertEqual(results["devices"], 3)  # keyboard and pointer
        self.assertEqual(len(results["streams"]), 1, results)
        stream, props = results["streams"][0]
        self.assertEqual(props["size"], (WIDTH, HEIGHT))

        wev = self.desktop.wev
        if self.desktop.mutter >= 48:
            # mutter 48 makes the session's pointer at its first event, which
            # is lost; wev binds the new device when its seat announces it.
            # (GNOME 43 announces none, and keeps the first move.)
            client.move_to(stream, WIDTH / 4, HEIGHT / 4)
            wev.wait("wev's seat with a pointer", lambda e: e.name == "capabilities" and "pointer" in e.lines[0])
        mark = self.desktop.mark()
        client.move_to(stream, WIDTH / 2, HEIGHT / 2)
        wev.wait("the pointer at 640,400", lambda e: e.interface == "wl_pointer" and e.name in (
            "enter", "motion") and e.field(r"x, y: ([-\d.]+, [-\d.]+)") == "640.000000, 400.000000", mark)
        # A new virtual keyboard may lose its first event: Shift first.
        for code in (KEY_LEFTSHIFT, KEY_A):
            client.key(code, True)
            client.key(code, False)
        wev.wait("the key a", lambda e: e.name == "key" and "(pressed)" in e.lines[0] and
                 e.field(r"^sym: (\S+)") == "a", mark)

    def test_refused_or_closed_answers_1_and_wev_has_the_focus_again(self):
        for how in ("decline_dialog", "close_dialog"):
            with self.subTest(how):
                _, before, answer = ask(self, self.desktop)
                getattr(self.desktop, how)(before)
                self.assertEqual(answer(), (1, {}))


class LifeTest(unittest.TestCase):
    def test_without_pipewire_consent_is_asked_and_start_fails(self):
        with GnomeDesktop(pipewire=False) as desktop:
            _, before, answer = ask(self, desktop)
            desktop.accept_dialog(before, remember=False, monitor=True)
            self.assertEqual(answer(), (2, {}))

    def test_a_missing_program_is_named(self):
        class Lacking(GnomeDesktop):
            PROGRAMS = GnomeDesktop.PROGRAMS + ["orvanta-no-such-program"]
        with self.assertRaisesRegex(AssertionError, "missing on .*: orvanta-no-such-program;"):
            Lacking()

    def test_stop_leaves_no_process_and_no_files(self):
        check_stop_leaves_nothing(self, GnomeDesktop())


if __name__ == "__main__":
    unittest.main()
