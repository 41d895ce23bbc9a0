"""Keys on desktops with other keyboard layouts, driven by a real chromium on
the check page (DevTools key events, as a person on that layout makes them:
`key` the layout's character, `code` the US position, AltGr as AltGraph, a
dead key as Dead followed by the composed character), observed by a raw
xterm on Xvfb (setxkbmap sets the layout; both the xdotool runs and
in-process) and by wev on a headless sway (XKB_DEFAULT_LAYOUT). Also: the
page's own repeats (five keydowns, one keyup) type five times, and the
modifier orders a browser sends leave nothing held for a later session.

Needs xvfb, xdotool, x11-xkb-utils, xterm, chromium, sway and wev; a missing
program fails the test with its name.
"""
import json
import os
import re
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helperlib  # noqa: E402
import test_wayland  # noqa: E402
from helperlib import Helper, key, run  # noqa: E402
from desktops import SYSTEM_PATH, X11Desktop, become_subreaper, check_page_url, wait_for  # noqa: E402

REQUIRED = ["Xvfb", "xdotool", "setxkbmap", "xterm", "chromium", "sway", "wev", "setpriv", "stdbuf"]

# DevTools modifier bits.
SHIFT, CTRL = 8, 2


def press(k, code, modifiers=0, shift=False, altgr=False):
    """The events of one character: Shift down around its key when the
    layout needs it. AltGr characters come without the AltGraph key's own
    events: headless chromium's DevTools never passed a keydown with key
    AltGraph to the page here (the unit tests send it)."""
    del altgr
    mods = modifiers | (SHIFT if shift else 0)
    out = []
    if shift:
        out.append(("keyDown", "Shift", "ShiftLeft", mods))
    out += [("keyDown", k, code, mods), ("keyUp", k, code, mods)]
    if shift:
        out.append(("keyUp", "Shift", "ShiftLeft", mods & ~SHIFT))
    return out


def dead(code, k, k_code):
    """A dead key, then the key that composes `k` with it."""
    return [("keyDown", "Dead", code, 0), ("keyUp", "Dead", code, 0)] + press(k, k_code)


def shortcut(k, code, shift=False):
    """Ctrl (+Shift) held around a letter, as a browser sends them."""
    mods = CTRL | (SHIFT if shift else 0)
    out = [("keyDown", "Control", "ControlLeft", CTRL)]
    if shift:
        out.append(("keyDown", "Shift", "ShiftLeft", mods))
    out += [("keyDown", k, code, mods), ("keyUp", k, code, mods)]
    if shift:
        out.append(("keyUp", "Shift", "ShiftLeft", CTRL))
    out.append(("keyUp", "Control", "ControlLeft", 0))
    return out


UNDO, NEW_TAB = "\x1a", "\x14"  # Ctrl+Z and Ctrl+Shift+T in a terminal

# Each layout: its setxkbmap / XKB names, a few cells that exercise each
# mechanism (printable characters, AltGr, a dead key then a vowel and then
# Space, Ctrl+Z and Ctrl+Shift+T), and what must arrive.
LAYOUTS = [
    ("us", "", [
        ("y z", press("y", "KeyY") + press("z", "KeyZ"), "yz"),
        ("shifted", press("@", "Digit2", shift=True) + press("T", "KeyT", shift=True), "@T"),
        ("Ctrl+Z", shortcut("z", "KeyZ"), UNDO),
        ("Ctrl+Shift+T", shortcut("T", "KeyT", shift=True), NEW_TAB),
    ]),
    ("de", "", [
        ("y z", press("z", "KeyY") + press("y", "KeyZ"), "zy"),
        ("umlaut", press("\u00e4", "Quote"), "\u00e4"),
        ("AltGr", press("@", "KeyQ", altgr=True) + press("{", "Digit7", altgr=True), "@{"),
        ("dead key", dead("Backquote", "\u00ea", "KeyE") + dead("Backquote", "^", "Space"), "\u00ea^"),
        ("Ctrl+Z", shortcut("z", "KeyY"), UNDO),
        ("Ctrl+Shift+T", shortcut("T", "KeyT", shift=True), NEW_TAB),
    ]),
    ("fr", "", [
        ("azerty", press("a", "KeyQ") + press("z", "KeyW") + press("\u00e9", "Digit2"), "az\u00e9"),
        ("shifted digit", press("1", "Digit1", shift=True), "1"),
        ("AltGr", press("@", "Digit0", altgr=True), "@"),
        ("dead key", dead("BracketLeft", "\u00ea", "KeyE") + dead("BracketLeft", "^", "Space"), "\u00ea^"),
        ("Ctrl+Z", shortcut("z", "KeyW"), UNDO),
    ]),
    # Russian active (the first layout), US beside it.
    ("ru,us", "", [
        ("cyrillic", press("\u0444", "KeyA") + press("\u044f", "KeyZ") + press("\u0416", "Semicolon", shift=True),
         "\u0444\u044f\u0416"),
        ("Ctrl+Z", shortcut("z", "KeyZ"), UNDO),
        ("Ctrl+Shift+T", shortcut("T", "KeyT", shift=True), NEW_TAB),
    ]),
    ("us", "dvorak", [
        ("dvorak", press("o", "KeyS") + press("z", "Slash") + press(",", "KeyW"), "oz,"),
        ("Ctrl+Z", shortcut("z", "Slash"), UNDO),
    ]),
]


# The page's own auto-repeat: five keydowns of one key, then its keyup.
REPEATS = [("keyDown", "r", "KeyR", 0)] * 5 + [("keyUp", "r", "KeyR", 0)]


class Page:
    """One chromium, on the check page of one helper after another, its
    keyboard area focused."""

    def __init__(self, desktop, uid=None):
        self.browser = desktop.start_chromium("about:blank", uid=uid)
        self.browser.attach()

    def open(self, helper):
        helperlib.wait_listening(helper.port)
        self.browser.call("Page.navigate", {"url": check_page_url(helper.port)})
        helper.wait_log("Browser connected", timeout=60)
        wait_for("the page to connect", lambda: self.browser.text("state") == "connected")
        self.browser.evaluate("document.getElementById('keyboard').focus()")

    def leave(self, helper):
        self.browser.call("Page.navigate", {"url": "about:blank"})
        helper.wait_log(re.compile("^Browser disconnected"))

    def send(self, events):
        for kind, k, code, modifiers in events:
            params = {"type": kind, "key": k, "code": code, "modifiers": modifiers}
            if kind == "keyDown" and len(k) == 1:
                params["text"] = k
            if kind == "keyDown" and events.count((kind, k, code, modifiers)) > 1:
                params["autoRepeat"] = True
            self.browser.call("Input.dispatchKeyEvent", params)
        last = events[-1]
        wait_for("the page to send its last key (it shows %r)" % self.browser.text("lastkey"),
                 lambda: self.browser.text("lastkey") == "%s %s %s" % (
                     "down" if last[0] == "keyDown" else "up", json.dumps(last[1], ensure_ascii=False), last[2]))


class X11LayoutsTest(unittest.TestCase):
    """Xvfb with each layout set by setxkbmap, a raw UTF-8 xterm, both
    modes."""

    @classmethod
    def setUpClass(cls):
        become_subreaper()

    def setUp(self):
        helperlib.require_programs(REQUIRED, SYSTEM_PATH)
        self.desktop = X11Desktop()
        self.addCleanup(self.desktop.close)
        self.desktop.start_xvfb()
        self.path = os.path.join(self.desktop.tmp, "typed.bin")
        self.desktop.start_xterm("orvanta-layouts-%d" % os.getpid(), self.path, raw=True, utf8=True)

    def typed(self, start, want):
        def read():
            with open(self.path, "rb") as f:
                f.seek(start)
                return f.read()
        try:
            wait_for("%r typed" % want, lambda: len(read()) >= len(want.encode()), timeout=20, interval=0.1)
        except AssertionError:
            pass
        return read().decode(errors="replace")

    def test_layout_table_and_repeats_both_modes(self):
        failures = []
        page = Page(self.desktop)
        for mode, args in (("xdotool", []), ("in-process", ["--in-process"])):
            # A helper per layout: libxdo reads the key table once, when the
            # in-process injector starts.
            for layout, variant, cells in LAYOUTS + [("us", "", [("repeats", REPEATS, "rrrrr")])]:
                self.desktop.run_x("setxkbmap", "-layout", layout, *(["-variant", variant] if variant else []))
                h = Helper(args=["--auto-exit=false", "--allowed-origins=null"] + args,
                           env={"DISPLAY": self.desktop.display, "LANG": "C.UTF-8"}, path=SYSTEM_PATH)
                self.desktop.helpers.append(h)
                h.wait_ready()
                page.open(h)
                for name, events, want in cells:
                    start = os.path.getsize(self.path)
                    page.send(events)
                    got = self.typed(start, want)
                    if got != want:
                        failures.append("%s %s%s %s: %r, not %r" % (mode, layout, "(%s)" % variant if variant else "",
                                                                     name, got, want))
                page.leave(h)
                self.assertEqual([], [m for m in h.messages() if m.startswith("Releasing keys")])
                h.stop()
        self.assertEqual([], failures)


class SwayLayoutsTest(unittest.TestCase):
    """A headless sway per layout (XKB_DEFAULT_LAYOUT), wev, and the helper's
    virtual keyboard."""

    @classmethod
    def setUpClass(cls):
        become_subreaper()

    def setUp(self):
        helperlib.require_programs(REQUIRED, SYSTEM_PATH)
        self.browser_desktop = X11Desktop()  # chromium only
        self.addCleanup(self.browser_desktop.close)

    def start(self, layout, variant=""):
        # A headless sway has no keyboard of its own, so the seat offers the
        # helper no keymap: the helper compiles the default layout from the
        # same settings, as the compositor does.
        xkb = {"XKB_DEFAULT_LAYOUT": layout, "XKB_DEFAULT_VARIANT": variant}
        desktop = test_wayland.Desktop(xkb=xkb)
        self.addCleanup(desktop.stop)
        test_wayland.start_helper_as_user(desktop).stop()  # makes the copy nobody can run
        h = Helper(binary=os.path.join(desktop.tmp, "helper-as-user"),
                   args=["--auto-exit=false", "--allowed-origins=null"],
                   env=dict(desktop.env, XDG_SESSION_TYPE="wayland", **xkb))
        if test_wayland.as_user():
            h.client_uid = test_wayland.NOBODY  # it serves only its own user's clients
        self.addCleanup(h.stop)
        h.wait_ready()
        desktop.wev.wait("the keyboard entering the window",
                         lambda e: e.interface == "wl_keyboard" and e.name == "enter")
        return desktop, h

    def typed(self, wev, mark, count):
        """What the next `count` non-modifier key presses after `mark` typed:
        their text, or <sym> for a key without one."""
        def collect():
            out = []
            for e in wev.events()[mark:]:
                if e.interface == "wl_keyboard" and e.name == "key" and "(pressed)" in e.lines[0]:
                    sym = e.field(r"sym: (\S+)")
                    if re.fullmatch(r"(Shift|Control|Alt|Super|ISO_Level3)_?\w*", sym or ""):
                        continue
                    out.append(e.field(r"utf8: '(.*)'$") or "<%s>" % sym)
            return out if len(out) >= count else None
        try:
            return "".join(wait_for("%d key presses" % count, collect, timeout=20))
        except AssertionError:
            return "(timed out) " + " ".join(repr(e) for e in wev.events()[mark:] if e.name == "key")

    def held_key_and_modifier_orders(self, desktop, h, page):
        """A key whose keyup comes 1.5 s late types once (wev sees one press,
        released at once: clients repeat only a key held down); the
        browser's modifier orders leave nothing held, so a later session's
        plain letters arrive without modifiers."""
        failures = []
        mark = desktop.wev.mark()
        page.send([("keyDown", "h", "KeyH", 0)])
        self.typed(desktop.wev, mark, 1)
        time.sleep(1.5)  # the behaviour is the period: a key held past the repeat delay
        page.send([("keyUp", "h", "KeyH", 0)])
        page.send(press("i", "KeyI"))
        self.typed(desktop.wev, mark, 2)
        states = [e.lines[0].split("state: ")[1][:1] for e in desktop.wev.events()[mark:]
                  if e.name == "key" and "sym: h " in " ".join(e.lines)]
        if states != ["1", "0"]:
            failures.append("held 1.5 s: states %r" % states)
        orders = (
            # "Ab": bare Shift first, the capital with shift, Shift up, b.
            [("keyDown", "Shift", "ShiftLeft", SHIFT), ("keyDown", "A", "KeyA", SHIFT),
             ("keyUp", "A", "KeyA", SHIFT), ("keyUp", "Shift", "ShiftLeft", 0),
             ("keyDown", "b", "KeyB", 0), ("keyUp", "b", "KeyB", 0)] +
            # Shift let go before its capital, which comes up small.
            [("keyDown", "Shift", "ShiftLeft", SHIFT), ("keyDown", "C", "KeyC", SHIFT),
             ("keyUp", "Shift", "ShiftLeft", 0), ("keyUp", "c", "KeyC", 0)] +
            # Ctrl let go before its letter; Ctrl+Shift with the modifiers let
            # go in the other order.
            [("keyDown", "Control", "ControlLeft", CTRL), ("keyDown", "a", "KeyA", CTRL),
             ("keyUp", "Control", "ControlLeft", 0), ("keyUp", "a", "KeyA", 0),
             ("keyDown", "Control", "ControlLeft", CTRL), ("keyDown", "Shift", "ShiftLeft", CTRL | SHIFT),
             ("keyDown", "T", "KeyT", CTRL | SHIFT), ("keyUp", "Control", "ControlLeft", SHIFT),
             ("keyUp", "T", "KeyT", SHIFT), ("keyUp", "Shift", "ShiftLeft", 0)])
        mark = desktop.wev.mark()
        page.send(orders)
        got = self.typed(desktop.wev, mark, 5)
        if got != "AbC\x01\x14":
            failures.append("modifier orders: %r" % got)
        # A later session of its own: plain letters, nothing held. Its mark
        # comes once the window has seen the orders' last releases and
        # modifier state, which may still be on their way after their last
        # press.
        try:
            desktop.wev.wait_released(mark)
        except AssertionError as e:
            failures.append("modifier orders left keys held: %s" % e)
        mark = desktop.wev.mark()

        async def later():
            async with h.connect() as ws:
                await ws.recv()
                for k in "xy":
                    for action in ("down", "up"):
                        await ws.send(json.dumps(key(action, k, "Key" + k.upper())))
                await ws.close()
        run(later())
        got = self.typed(desktop.wev, mark, 2)
        mods = [e.field(r"^depressed: ([0-9a-f]+)") for e in desktop.wev.events()[mark:] if e.name == "modifiers"]
        if got != "xy" or any(m != "00000000" for m in mods):
            failures.append("later session: %r with modifiers %r" % (got, mods))
        if any(m.startswith("Releasing keys") for m in h.messages()):
            failures.append("keys left held: %r" % [m for m in h.messages() if m.startswith("Releasing")])
        return failures

    def test_layout_table_and_repeats(self):
        failures = []
        # The helpers run as nobody when the test is root: so does the page.
        page = Page(self.browser_desktop, uid=test_wayland.NOBODY if test_wayland.as_user() else None)
        for layout, variant, cells in LAYOUTS:
            desktop, h = self.start(layout, variant)
            page.open(h)
            for name, events, want in cells:
                mark = desktop.wev.mark()
                try:
                    page.send(events)
                except AssertionError:
                    raise AssertionError("helper %r said:\n%s\nfocus %r state %r log %r" % (h.proc.poll(), "\n".join(h.messages()[-3:]), page.browser.evaluate("document.activeElement.id"), page.browser.text("state"), page.browser.text("log")[-600:]))
                got = self.typed(desktop.wev, mark, len(want))
                if got != want:
                    failures.append("%s%s %s: %r, not %r" % (layout, "(%s)" % variant if variant else "", name,
                                                            got, want))
            if layout == "us" and not variant:
                mark = desktop.wev.mark()
                page.send(REPEATS)
                got = self.typed(desktop.wev, mark, 5)
                if got != "rrrrr":
                    failures.append("repeats: %r" % got)
                failures += self.held_key_and_modifier_orders(desktop, h, page)
            page.leave(h)
        self.assertEqual([], failures)


if __name__ == "__main__":
    unittest.main()
