"""The helper on a real GNOME desktop through its remote-desktop portal
(tests/gnome_desktop.py: headless mutter, PipeWire, xdg-desktop-portal with
the GNOME backend, wev as the window that shows what arrives). The consent
dialog is answered for real, with keys through mutter's own remote-desktop
API. The input cases shared with KDE are in tests/portal_cases.py; the
dialog's answers are GNOME's own. Every program must be installed
(scripts/test.sh installs them); a missing one fails the test with its
name."""
import os
import unittest

import helperlib
from gnome_desktop import GnomeDesktop
from helperlib import key, mouse
from portal_cases import CONSENT, REFUSED, STREAM, PortalCases


class GnomePortalTest(PortalCases, unittest.TestCase):
    TYPED = "Hi, GNOME! ~a_b"

    def start(self, pipewire=True, env=None):
        """The desktop, and the helper on it."""
        self.desktop = GnomeDesktop(pipewire=pipewire)
        self.addCleanup(self.desktop.stop)
        self.start_helper(env)

    def consent(self, before):
        self.desktop.accept_dialog(before)

    def test_refusal_is_logged_and_never_asked_again(self):
        self.refuse(lambda before: self.desktop.decline_dialog(before))

    def test_a_closed_dialog_is_a_refusal(self):
        self.refuse(lambda before: self.desktop.close_dialog(before))

    def test_sharing_the_screen_alone_refuses_input(self):
        # "Share" with "Allow remote interaction" left off.
        self.start()
        if self.desktop.version >= 2:
            self.skipTest("no screen is shared on the input stream's route: nothing to share without input")
        self.refuse(lambda before: self.desktop.share_without_input(before), started=True)

    def test_without_pipewire_only_the_notify_route_fails(self):
        self.start(pipewire=False)
        page = self.page()
        if self.desktop.version >= 2:
            # The input stream needs no screen cast: input works without it.
            self.first_input(page)
            self.assertIn(STREAM, self.helper.messages())
            return
        before = self.desktop.mark()
        page.send(mouse("move", 0.5, 0.5))
        self.desktop.accept_dialog(before)
        self.helper.wait_log("WARNING: desktop portal failed: the remote desktop session did not start "
                             "(answer 2; is PipeWire running?)")
        self.assertNotIn(CONSENT, self.helper.messages())

    def test_without_libei_the_notify_calls_are_chosen(self):
        stub = os.path.join(helperlib.STUB_EI_DIR, "libei.so.1")
        if not os.path.exists(stub):
            self.fail("missing: %s (built with the tests)" % stub)
        self.start(env={"LD_LIBRARY_PATH": helperlib.STUB_EI_DIR})
        if self.desktop.version < 2:
            self.skipTest("RemoteDesktop version %d has no input stream" % self.desktop.version)
        self.assertIn("NOTE: the desktop portal offers an input stream, but libei is unavailable "
                      "(symbol ei_new_sender not found): using its Notify calls", self.helper.messages())

    def refuse(self, answer, started=False):
        if not started:
            self.start()
        first = self.page()
        before = self.desktop.mark()
        first.send(mouse("move", 0.5, 0.5))
        answer(before)
        self.helper.wait_log(REFUSED)
        answered = self.desktop.mark()
        first.close()
        # A later page's input is not held up by a second dialog: its
        # session ends as soon as it closes.
        second = self.page()
        second.send(mouse("move", 0.25, 0.25), key("down", "a", "KeyA"), key("up", "a", "KeyA"))
        second.close()
        self.helper.wait_log("Browser disconnected: close 1000 received", count=2)
        self.assertFalse([e for e in self.wev.events()[answered:] if self.desktop.focus_left(e)])
        self.assertEqual(1, self.helper.messages().count(REFUSED))
        self.assertNotIn(CONSENT, self.helper.messages())


if __name__ == "__main__":
    unittest.main()
