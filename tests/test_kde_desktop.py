"""The KDE test desktop works end to end: a portal client of our own (not
the helper) asks for remote desktop with one monitor stream and gets it at
once, with no dialog (Plasma 5.27 asks nothing of a client that is not
sandboxed); what it sends arrives in wev; "End" in the portal's tray item
closes its session. The helper's KDE tests stand on this desktop."""
import unittest

from kde_desktop import HEIGHT, WIDTH, KdeDesktop
from portal_client import PortalClient
from wayland_desktop import check_stop_leaves_nothing

KEY_A, KEY_LEFTSHIFT = 30, 42  # Linux key codes


class KdeDesktopTest(unittest.TestCase):
    def test_a_session_without_a_dialog_input_arrives_and_the_tray_ends_it(self):
        desktop = KdeDesktop()
        self.addCleanup(desktop.stop)
        client = PortalClient(desktop.address)
        self.addCleanup(client.close)
        closed = []
        client.bus.conn.signal_subscribe(None, "org.freedesktop.portal.Session", "Closed", None, None, 0,
                                         lambda *a: closed.append(a[2]))
        self.assertEqual(client.create_session(), 0)
        self.assertEqual(client.select(), 0)
        mark = desktop.mark()
        code, results = client.start()()
        self.assertEqual(code, 0, results)
        self.assertEqual(results["devices"], 3)  # keyboard and pointer, as asked
        self.assertEqual(len(results["streams"]), 1, results)
        stream, props = results["streams"][0]
        self.assertEqual(props["size"], (WIDTH, HEIGHT))
        self.assertFalse([e for e in desktop.wev.events()[mark:] if desktop.focus_left(e)])

        wev = desktop.wev
        client.move_to(stream, WIDTH / 2, HEIGHT / 2)
        wev.wait("the pointer at 640,400", lambda e: e.interface == "wl_pointer" and e.name in (
            "enter", "motion") and e.field(r"x, y: ([-\d.]+, [-\d.]+)") == "640.000000, 400.000000", mark)
        for code in (KEY_LEFTSHIFT, KEY_A):
            client.key(code, True)
            client.key(code, False)
        wev.wait("the key a", lambda e: e.name == "key" and "(pressed)" in e.lines[0] and
                 e.field(r"^sym: (\S+)") == "a", mark)

        desktop.end_session()
        client.bus.wait("the session's Closed signal", lambda: closed)
        self.assertEqual(closed, [client.session])
        desktop.bus.wait("the tray item gone", lambda: not desktop.session_items())

    def test_a_missing_program_is_named(self):
        class Lacking(KdeDesktop):
            PROGRAMS = KdeDesktop.PROGRAMS + ["orvanta-no-such-program"]
        with self.assertRaisesRegex(AssertionError, "missing on .*: orvanta-no-such-program;"):
            Lacking()

    def test_stop_leaves_no_process_and_no_files(self):
        check_stop_leaves_nothing(self, KdeDesktop())


if __name__ == "__main__":
    unittest.main()
