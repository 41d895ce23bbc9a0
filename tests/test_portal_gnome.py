"""The helper on a real GNOME desktop through its remote-desktop portal
(tests/gnome_desktop.py: headless mutter, PipeWire, xdg-desktop-portal with
the GNOME backend, wev as the window that shows what arrives). The consent
dialog is answered for real, with keys through mutter's own remote-desktop
API. Every program must be installed (scripts/test.sh installs them); a
missing one fails the test with its name."""
import asyncio
import re
import unittest

import gnome_desktop
from gnome_desktop import HEIGHT, WIDTH, GnomeDesktop
from helperlib import Helper, Page, key, mouse

CONSENT = "Input backend: desktop portal (consent given)"
REFUSED = "WARNING: remote desktop permission refused by the user"


def pointer_at(x, y):
    where = "%.6f, %.6f" % (x, y)
    return lambda e: (e.interface == "wl_pointer" and e.name in ("enter", "motion")
                      and e.field(r"x, y: ([-\d.]+, [-\d.]+)") == where)


def pressed(sym):
    return lambda e: e.name == "key" and "(pressed)" in e.lines[0] and e.field(r"sym: (\S+)") == sym


class GnomePortalTest(unittest.TestCase):
    def setUp(self):
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)
        self.addCleanup(self.loop.close)

    def start(self, pipewire=True):
        """The desktop, and the helper on it."""
        self.desktop = GnomeDesktop(pipewire=pipewire)
        self.addCleanup(self.desktop.stop)
        self.helper = Helper(args=["--auto-exit=false"], env=self.desktop.env())
        self.addCleanup(self.helper.stop)
        self.helper.wait_ready()
        self.wev = self.desktop.wev

    def page(self):
        p = Page(self.helper, self.loop)
        self.addCleanup(p.close)
        return p

    def test_consent_once_then_exact_input_from_every_page(self):
        self.start()
        # The compositor told the size: positions need no scaling.
        self.assertIn("Screen resolution: %dx%d" % (WIDTH, HEIGHT), self.helper.messages())
        first = self.page()
        before = self.desktop.mark()
        first.send(mouse("move", 0.5, 0.5))  # the dialog opens now
        self.desktop.accept_dialog(before)
        self.helper.wait_log(CONSENT)
        answered = self.desktop.mark()
        # The portal's new pointer reaches wev once wev has bound it: the
        # move that waited for consent, or one after it.
        for n in range(50):
            try:
                self.wev.wait("the pointer at 640,400", pointer_at(640, 400), before, timeout=0.2)
                break
            except AssertionError:
                first.send(mouse("move", 0.5, 0.5))

        mark = self.desktop.mark()
        first.send(mouse("down", 0.25, 0.25), mouse("up", 0.25, 0.25), mouse("down", 0.25, 0.25, button=2),
                   mouse("up", 0.25, 0.25, button=2), mouse("scroll", 0.75, 0.75, deltaY=100),
                   mouse("scroll", 0.75, 0.75, deltaY=-100))
        at = self.wev.wait("the pointer at 320,200", pointer_at(320, 200), mark)
        for button, state in (("272 (left)", 1), ("272 (left)", 0), ("273 (right)", 1), ("273 (right)", 0)):
            at = self.wev.wait("button %s state %d" % (button, state), lambda e: e.name == "button" and (
                "button: %s, state: %d" % (button, state)) in e.lines[0], at)
        at = self.wev.wait("the pointer at 960,600", pointer_at(960, 600), at)
        # Down is positive, as on a wheel of the desktop's own.
        for value in ("10.000000", "-10.000000"):
            at = self.wev.wait("a wheel step of %s" % value, lambda e: e.name == "axis" and
                               e.field(r"value: (\S+)") == value, at)

        # A bare Shift first: a new virtual keyboard may lose its first event.
        mark = self.desktop.mark()
        for n in range(20):
            first.send(key("down", "Shift", "ShiftLeft", shift=True), key("up", "Shift", "ShiftLeft"))
            try:
                self.wev.wait("Shift", lambda e: e.name == "key" and e.field(r"sym: (\S+)") == "Shift_L", mark,
                              timeout=0.2)
                break
            except AssertionError:
                pass
        mark = self.desktop.mark()
        first.send(key("down", "a", "KeyA", ctrl=True), key("up", "a", "KeyA", ctrl=True))
        at = self.wev.wait("Control held", lambda e: e.name == "modifiers" and
                           "Control" in (e.field(r"depressed: (.*)") or ""), mark)
        self.wev.wait("a with Control held", pressed("a"), at)
        # Text as typed, capitals and symbols included.
        typed = "Hi, GNOME! ~a_b"
        mark = self.desktop.mark()
        first.send({"type": "clipboard", "action": "type", "text": typed})
        self.wev.wait("the last character", pressed("b"), mark)
        # wev binds the keyboard again each time the seat gains one (the
        # portal's device): every event shows once per binding. One is read.
        keys = [e for e in self.wev.events()[mark:] if e.name == "key" and "(pressed)" in e.lines[0]]
        got = "".join(e.field(r"utf8: '(.*)'") or "" for e in keys if e.obj == keys[0].obj)
        self.assertEqual(typed, got)

        # Keys by the desktop's keymap (headless mutter keeps a US one): y and
        # z in their places, Ctrl+Z (undo) and Ctrl+Shift+T, a browser's "Ab"
        # (bare Shift around the capital), five keydowns of one key and its
        # keyup typing five times.
        mark = self.desktop.mark()
        first.send(key("down", "y", "KeyY"), key("up", "y", "KeyY"), key("down", "z", "KeyZ"), key("up", "z", "KeyZ"),
                   key("down", "Control", "ControlLeft", ctrl=True), key("down", "z", "KeyZ", ctrl=True),
                   key("up", "z", "KeyZ", ctrl=True), key("up", "Control", "ControlLeft"),
                   key("down", "Control", "ControlLeft", ctrl=True),
                   key("down", "Shift", "ShiftLeft", ctrl=True, shift=True),
                   key("down", "T", "KeyT", ctrl=True, shift=True), key("up", "T", "KeyT", ctrl=True, shift=True),
                   key("up", "Shift", "ShiftLeft", ctrl=True), key("up", "Control", "ControlLeft"),
                   key("down", "Shift", "ShiftLeft", shift=True), key("down", "A", "KeyA", shift=True),
                   key("up", "A", "KeyA", shift=True), key("up", "Shift", "ShiftLeft"),
                   key("down", "b", "KeyB"), key("up", "b", "KeyB"),
                   *([key("down", "r", "KeyR")] * 5), key("up", "r", "KeyR"), key("down", "q", "KeyQ"),
                   key("up", "q", "KeyQ"))
        self.wev.wait("the last key", pressed("q"), mark)
        keys = [e for e in self.wev.events()[mark:] if e.name == "key" and "(pressed)" in e.lines[0] and
                not re.match(r"(Shift|Control)_", e.field(r"sym: (\S+)") or "")]
        got = "".join(e.field(r"utf8: '(.*)'") or "" for e in keys if e.obj == keys[0].obj)
        self.assertEqual("yz\x1a\x14Abrrrrrq", got)
        first.close()

        # Another page: the same portal session, no second dialog.
        second = self.page()
        mark = self.desktop.mark()
        second.send(mouse("move", 0.1, 0.1))
        self.wev.wait("the pointer at 128,80", pointer_at(128, 80), mark)
        # Nothing the first page's keys pressed is still held.
        second.send(key("down", "x", "KeyX"), key("up", "x", "KeyX"))
        self.wev.wait("x", pressed("x"), mark)
        modifiers = [e.field(r"depressed: ([0-9a-f]+)") for e in self.wev.events()[mark:] if e.name == "modifiers"]
        self.assertEqual(set(), set(modifiers) - {"00000000"})
        self.assertFalse([e for e in self.wev.events()[answered:] if self.desktop.focus_left(e)])
        self.assertEqual(1, self.helper.messages().count(CONSENT))

    def test_refusal_is_logged_and_never_asked_again(self):
        self.refuse(lambda before: self.desktop.decline_dialog(before))

    def test_a_closed_dialog_is_a_refusal(self):
        self.refuse(lambda before: self.desktop.close_dialog(before))

    def test_sharing_the_screen_alone_refuses_input(self):
        # "Share" with "Allow remote interaction" left off.
        self.refuse(lambda before: self.desktop.answer_dialog(before, [gnome_desktop.ALT_L, gnome_desktop.LETTER_S]))

    def test_without_pipewire_the_session_fails_after_consent(self):
        self.start(pipewire=False)
        page = self.page()
        before = self.desktop.mark()
        page.send(mouse("move", 0.5, 0.5))
        self.desktop.accept_dialog(before)
        self.helper.wait_log("WARNING: desktop portal failed: the remote desktop session did not start "
                             "(answer 2; is PipeWire running?)")
        self.assertNotIn(CONSENT, self.helper.messages())

    def refuse(self, answer):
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
