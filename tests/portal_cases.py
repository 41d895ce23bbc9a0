"""The helper's portal cases that every real desktop runs the same way
(tests/test_portal_gnome.py, tests/test_portal_kde.py): exact positions,
buttons, the wheel, keys by the desktop's keymap with modifiers and repeats, text, and a second page that is
not asked again. A desktop's test class mixes PortalCases into its
unittest.TestCase and says how its desktop starts and how consent is given.
"""
import asyncio
import re

from helperlib import Helper, Page, key, mouse, text
from wayland_desktop import HEIGHT, WIDTH

CONSENT = "Input backend: desktop portal (consent given)"
REFUSED = "WARNING: remote desktop permission refused by the user"
STREAM = "Desktop portal: input through the input stream (libei)"
NOTIFY = "Desktop portal: input through its Notify calls"


def pointer_at(x, y):
    where = "%.6f, %.6f" % (x, y)
    return lambda e: (e.interface == "wl_pointer" and e.name in ("enter", "motion")
                      and e.field(r"x, y: ([-\d.]+, [-\d.]+)") == where)


def pressed(sym):
    return lambda e: e.name == "key" and "(pressed)" in e.lines[0] and e.field(r"sym: (\S+)") == sym


class PortalCases:
    """Mixed into a desktop's TestCase, which provides:
      start()          the desktop running (self.desktop), then the helper
                       on it through start_helper()
      consent(before)  whatever the user does for the first session, after
                       wev's event index `before` (a dialog, or nothing)
      TYPED            a text to type, capitals and symbols included
      WHEEL            the axis value one wheel step of the page gives in
                       wev (the desktop's portal translates the step)"""

    TYPED = "Hi! ~a_b"
    WHEEL = 10.0

    def setUp(self):
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)
        self.addCleanup(self.loop.close)

    def start_helper(self, env=None):
        self.helper = Helper(args=["--auto-exit=false"], env=dict(self.desktop.env(), **(env or {})))
        self.addCleanup(self.helper.stop)
        self.helper.wait_ready()
        self.wev = self.desktop.wev

    def page(self):
        p = Page(self.helper, self.loop)
        self.addCleanup(p.close)
        return p

    def first_input(self, page, x=0.5, y=0.5):
        """The first move, to (x, y) of the screen, which starts the portal
        session; waits for consent and for the move (or one repeated after
        it) to reach wev. Returns wev's event index after consent. (A desktop
        shared by several tests keeps its pointer where the last test left
        it: a move to the same place shows nothing, so each test starts at a
        place of its own.)"""
        where = pointer_at(x * WIDTH, y * HEIGHT)
        before = self.desktop.mark()
        page.send(mouse("move", x, y))
        self.consent(before)
        self.helper.wait_log(CONSENT)
        answered = self.desktop.mark()
        # The portal's new pointer reaches wev once wev has bound it: the
        # move that waited for consent, or one after it.
        for n in range(50):
            try:
                self.wev.wait("the pointer at the first move", where, before, timeout=0.2)
                break
            except AssertionError:
                page.send(mouse("move", x, y))
        else:
            self.wev.wait("the pointer at the first move", where, before)
        return answered

    def first_key(self, page):
        """A bare Shift until wev shows one: a new virtual keyboard may
        lose its first event."""
        mark = self.desktop.mark()
        for n in range(20):
            page.send(key("down", "Shift", "ShiftLeft", shift=True), key("up", "Shift", "ShiftLeft"))
            try:
                self.wev.wait("Shift", lambda e: e.name == "key" and e.field(r"sym: (\S+)") == "Shift_L", mark,
                              timeout=0.2)
                return
            except AssertionError:
                pass
        self.wev.wait("Shift", lambda e: e.name == "key" and e.field(r"sym: (\S+)") == "Shift_L", mark)

    def typed_since(self, mark):
        """The text of the keys pressed after `mark`. wev binds the keyboard
        again each time the seat gains one (the portal's device): every
        event may show once per binding. The first binding's are read."""
        keys = [e for e in self.wev.events()[mark:] if e.name == "key" and "(pressed)" in e.lines[0]]
        return "".join(e.field(r"utf8: '(.*)'") or "" for e in keys if e.obj == keys[0].obj) if keys else ""

    def test_the_first_key_of_a_session_arrives(self):
        # The desktop makes the session's keyboard at its first event, which
        # it loses: the helper's own Shift tap at the start takes that loss.
        self.start()
        page = self.page()
        self.first_input(page, 0.4, 0.6)
        mark = self.desktop.mark()
        page.send(text("ok"))
        self.wev.wait("k", pressed("k"), mark)
        self.assertEqual("ok", self.typed_since(mark))

    def test_a_second_start_asks_nothing(self):
        # A portal of version 2 keeps the permission (the restore token the
        # helper saved), so the helper's next start opens no dialog.
        self.start()
        if self.desktop.portal_version() < 2:
            self.skipTest("RemoteDesktop version %d keeps no permission" % self.desktop.portal_version())
        self.first_input(self.page(), 0.3, 0.7)
        self.helper.stop()
        self.start_helper()
        page = self.page()
        mark = self.desktop.mark()
        page.send(mouse("move", 0.6, 0.4))
        self.helper.wait_log(CONSENT)
        self.wev.wait("the pointer at the first move", pointer_at(0.6 * WIDTH, 0.4 * HEIGHT), mark)
        # The first key after the restart arrives too.
        typed = self.desktop.mark()
        page.send(text("ok"))
        self.wev.wait("k", pressed("k"), typed)
        self.assertEqual("ok", self.typed_since(typed))
        self.assertFalse([e for e in self.wev.events()[mark:] if self.desktop.focus_left(e)])

    def test_consent_once_then_exact_input_from_every_page(self):
        self.start()
        # The compositor told the size: positions need no scaling.
        self.assertIn("Screen resolution: %dx%d" % (WIDTH, HEIGHT), self.helper.messages())
        first = self.page()
        answered = self.first_input(first)
        # The input stream wherever the portal offers it.
        self.assertIn(STREAM if self.desktop.portal_version() >= 2 else NOTIFY, self.helper.messages())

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
        for value in ("%.6f" % self.WHEEL, "%.6f" % -self.WHEEL):
            at = self.wev.wait("a wheel step of %s" % value, lambda e: e.name == "axis" and
                               e.field(r"value: (\S+)") == value, at)

        self.first_key(first)
        mark = self.desktop.mark()
        first.send(key("down", "a", "KeyA", ctrl=True), key("up", "a", "KeyA", ctrl=True))
        at = self.wev.wait("Control held", lambda e: e.name == "modifiers" and
                           "Control" in (e.field(r"depressed: (.*)") or ""), mark)
        self.wev.wait("a with Control held", pressed("a"), at)
        # Keys by the desktop's keymap (both headless desktops keep a US one):
        # y and z in their places, Ctrl+Z (undo) and Ctrl+Shift+T, a
        # browser's "Ab" (bare Shift around the capital), five keydowns of one
        # key and its keyup typing five times.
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
        self.assertEqual("yz\x1a\x14Abrrrrrq",
                         "".join(e.field(r"utf8: '(.*)'") or "" for e in keys if e.obj == keys[0].obj))
        # Text as typed, capitals and symbols included.
        mark = self.desktop.mark()
        first.send(text(self.TYPED))
        self.wev.wait("the last character", pressed(self.TYPED[-1]), mark)
        self.assertEqual(self.TYPED, self.typed_since(mark))
        first.close()

        # Another page: the same portal session, no second consent.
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
