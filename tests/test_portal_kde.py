"""The helper on a real KDE Plasma 5.27 desktop through its remote-desktop
portal (tests/kde_desktop.py: kwin_wayland with a virtual output, PipeWire,
xdg-desktop-portal with the KDE backend, wev as the window that shows what
arrives). Plasma 5.27 asks nothing of a client that is not sandboxed: the
session starts at the first input with no dialog, and the portal shows a
tray item whose "End" ends it. The input cases shared with GNOME are in
tests/portal_cases.py. One desktop serves the whole class; each test has a
helper of its own. Every program must be installed (scripts/test.sh
installs them); a missing one fails the test with its name."""
import unittest

from helperlib import mouse
from kde_desktop import KdeDesktop
from portal_cases import CONSENT, PortalCases

ENDED = "WARNING: the desktop ended the remote desktop session"


class KdePortalTest(PortalCases, unittest.TestCase):
    TYPED = "Hi, KDE! ~a_b"
    # Plasma 5.27's portal hands kwin a discrete step as an axis value of 1;
    # a notch of a real wheel on kwin is 15. What a page's step scrolls on
    # KDE is therefore small: the helper sends what the portal asks for.
    WHEEL = 1.0

    @classmethod
    def setUpClass(cls):
        cls.desktop = KdeDesktop()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def start(self):
        """The helper on the class's desktop."""
        self.start_helper()

    def consent(self, before):
        # No dialog: the session starts at once, and its tray item shows.
        self.desktop.bus.wait("the portal's tray item of the session", self.desktop.session_items)
        self.assertFalse([e for e in self.wev.events()[before:] if self.desktop.focus_left(e)])

    def test_the_desktop_ending_the_session_is_logged_and_not_asked_again(self):
        self.start()
        page = self.page()
        self.first_input(page, 0.7, 0.3)
        self.desktop.end_session()
        self.desktop.bus.wait("the tray item gone", lambda: not self.desktop.session_items())
        # The helper reads the portal's word at its next input.
        for n in range(20):
            page.send(mouse("move", 0.7, 0.7))
            try:
                self.helper.wait_log(ENDED, timeout=0.5)
                break
            except AssertionError:
                pass
        self.helper.wait_log(ENDED)
        # The helper goes on serving without the portal: a later page's
        # input starts no second session.
        later = self.page()
        later.send(mouse("move", 0.25, 0.25))
        later.close()
        self.helper.wait_log("Browser disconnected: close 1000 received")
        self.assertEqual([], self.desktop.session_items())
        self.assertEqual(1, self.helper.messages().count(CONSENT))


if __name__ == "__main__":
    unittest.main()
