"""Keys on a real X display: Xvfb, Debian's xdotool (and libxdo for
--in-process), an xterm in raw mode that copies every byte it receives to a
file, and headless chromium typing on the check page's keyboard area.

Every printable ASCII character, sent as a US-layout browser sends it, must
arrive byte for byte, and a Ctrl that the browser lets go of before its
letter must not stay held. A pointer message just left of the screen must
press at the screen's edge. Both ways: xdotool runs and in-process.

Needs xvfb, xdotool (with libxdo3), x11-utils, xterm and chromium; a missing
program fails the test with its name rather than skipping it.
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helperlib  # noqa: E402
from desktops import LIBXDO, X11Case, check_page_url, wait_for  # noqa: E402
from helperlib import Page, key, mouse  # noqa: E402
from test_in_process import READY  # noqa: E402

MODES = (("xdotool", []), ("in-process", ["--in-process"]))

# Where each printable ASCII character sits on a US keyboard: the browser's
# code for the key, and whether Shift is held for it.
SHIFTED_DIGITS = ")!@#$%^&*("
PUNCTUATION = {
    " ": ("Space", False), "-": ("Minus", False), "_": ("Minus", True), "=": ("Equal", False),
    "+": ("Equal", True), "[": ("BracketLeft", False), "{": ("BracketLeft", True),
    "]": ("BracketRight", False), "}": ("BracketRight", True), "\\": ("Backslash", False),
    "|": ("Backslash", True), ";": ("Semicolon", False), ":": ("Semicolon", True), "'": ("Quote", False),
    '"': ("Quote", True), "`": ("Backquote", False), "~": ("Backquote", True), ",": ("Comma", False),
    "<": ("Comma", True), ".": ("Period", False), ">": ("Period", True), "/": ("Slash", False),
    "?": ("Slash", True),
}
PRINTABLE = "".join(chr(c) for c in range(0x20, 0x7f))


def us_key(c):
    """(code, shift) of character `c` on a US keyboard."""
    if c.isdigit():
        return "Digit" + c, False
    if c in SHIFTED_DIGITS:
        return "Digit" + str(SHIFTED_DIGITS.index(c)), True
    if c.isalpha():
        return "Key" + c.upper(), c.isupper()
    return PUNCTUATION[c]


def typed_as_a_browser(text):
    """The key messages a US-layout browser sends for `text`: for a shifted
    character Shift down, the key's down and up with Shift, Shift up."""
    out = []
    for c in text:
        code, shift = us_key(c)
        mods = {"shift": True} if shift else {}
        if shift:
            out.append(key("down", "Shift", "ShiftLeft", **mods))
        out += [key("down", c, code, **mods), key("up", c, code, **mods)]
        if shift:
            out.append(key("up", "Shift", "ShiftLeft"))
    return out


# Ctrl let go before its letter, as in fast typing, then three letters that
# must arrive without it.
CTRL_RELEASED_FIRST = [
    key("down", "Control", "ControlLeft", ctrl=True), key("down", "a", "KeyA", ctrl=True),
    key("up", "Control", "ControlLeft"), key("up", "a", "KeyA"),
] + typed_as_a_browser("bcd")
CTRL_A_THEN_BCD = b"\x01bcd"


class KeysTest(X11Case):
    REQUIRED = ["Xvfb", "xdotool", "xdpyinfo", "xmodmap", "xterm", "xev", "chromium"]
    REQUIRED_FILES = [LIBXDO]

    def start_helper(self, args):
        h = self.desktop.start_helper(["--auto-exit=false", "--allowed-origins=null"] + list(args), {"LANG": "C"})
        h.wait_ready()
        if args:
            h.wait_log(READY)
        return h

    def start_raw_xterm(self, utf8=False):
        d = self.desktop
        d.start_xvfb()
        path = os.path.join(d.tmp, "typed.bin")
        d.start_xterm("orvanta-keys-%d" % os.getpid(), path, raw=True, utf8=utf8)
        return path

    def wait_typed(self, path, start, want):
        """Waits until the xterm has received as many bytes as `want` after
        offset `start`, and returns them."""
        def typed():
            with open(path, "rb") as f:
                f.seek(start)
                return f.read()
        wait_for("%d typed bytes" % len(want), lambda: len(typed()) >= len(want), interval=0.1)
        return typed()

    def test_every_printable_character_and_a_ctrl_let_go_first_both_ways(self):
        path = self.start_raw_xterm()
        want = PRINTABLE.encode() + CTRL_A_THEN_BCD
        for mode, args in MODES:
            with self.subTest(mode=mode):
                start = os.path.getsize(path)
                h = self.start_helper(args)
                session = Page(h)
                try:
                    for message in typed_as_a_browser(PRINTABLE) + CTRL_RELEASED_FIRST:
                        session.send(message)
                    got = self.wait_typed(path, start, want)
                finally:
                    session.close()
                h.wait_log(re.compile("^Browser disconnected"))
                self.assertEqual(want, got)
                self.assertEqual([], [m for m in h.messages() if m.startswith("Unknown key")])
                # Nothing was left for the session's end to release.
                self.assertEqual([], [m for m in h.messages() if m.startswith("Releasing keys")])
                h.stop()

    def test_keys_held_when_a_session_drops_are_released(self):
        path = self.start_raw_xterm()
        for mode, args in MODES:
            with self.subTest(mode=mode):
                start = os.path.getsize(path)
                h = self.start_helper(args)
                session = Page(h)
                session.send(key("down", "Control", "ControlLeft", ctrl=True))
                session.send(key("down", "Shift", "ShiftLeft", ctrl=True, shift=True))
                session.send(key("down", "B", "KeyB", ctrl=True, shift=True))
                session.close()
                h.wait_log("Releasing keys held at session end: B, shift, ctrl")
                h.wait_log(re.compile("^Browser disconnected"))
                # A new session types plain letters.
                session = Page(h)
                try:
                    for message in typed_as_a_browser("xy"):
                        session.send(message)
                    got = self.wait_typed(path, start, b"\x02xy")
                finally:
                    session.close()
                self.assertEqual(b"\x02xy", got)  # Ctrl+Shift+B, then x and y alone
                h.stop()

    def test_characters_the_keymap_lacks_in_process(self):
        """Typed through spare keycodes that stay bound while in use; the
        keymap is as it was once they have been idle a while."""
        path = self.start_raw_xterm(utf8=True)
        keymap = self.desktop.run_x("xmodmap", "-pke")
        h = self.start_helper(["--in-process"])
        # More characters the keymap lacks than it has spare keycodes (the
        # Greek alphabet): keycodes are lent again.
        greek = "".join(chr(c) for c in range(0x3b1, 0x3ca) if c != 0x3c2)
        text = "h\u00e9llo w\u00f6rld \u20ac5, \u00df \u2713 \U0001F600 \u00e9t\u00e9 " + greek + " " + greek
        session = Page(h)
        try:
            session.send({"type": "clipboard", "action": "type", "text": text})
            session.send(key("down", "\u00e8", "KeyE"))
            session.send(key("up", "\u00e8", "KeyE"))
            want = (text + "\u00e8").encode()
            got = self.wait_typed(path, 0, want)
        finally:
            session.close()
        self.assertEqual(want, got)
        self.assertNotEqual(keymap, self.desktop.run_x("xmodmap", "-pke"))
        wait_for("the keymap as it was", lambda: self.desktop.run_x("xmodmap", "-pke") == keymap)

    def test_a_press_left_of_the_screen_lands_at_its_edge_both_ways(self):
        d = self.desktop
        d.start_xvfb()
        for mode, args in MODES:
            with self.subTest(mode=mode):
                h = self.start_helper(args)
                session = Page(h)
                try:
                    session.send(mouse("move", 0.5, 0.5))
                    wait_for("the pointer at the centre", lambda: d.pointer() == (640, 400))
                    session.send(mouse("down", -0.001, 0.25))
                    session.send(mouse("up", -0.001, 0.25))
                    wait_for("the pointer at the left edge", lambda: d.pointer() == (0, 200))
                finally:
                    session.close()
                self.assertEqual([], [m for m in h.messages() if "unrecognized" in m])
                h.stop()

    def test_chromium_key_events_on_the_check_page(self):
        """Chromium's own key events (DevTools Input.dispatchKeyEvent on the
        keyboard area): prose with punctuation, and Ctrl let go before its
        letter, arrive as typed."""
        path = self.start_raw_xterm()
        h = self.start_helper([])
        helperlib.wait_listening(h.port)
        browser = self.desktop.start_chromium(check_page_url(h.port))
        h.wait_log("Browser connected", timeout=60)
        browser.attach()
        wait_for("the page to connect", lambda: browser.text("state") == "connected")
        browser.evaluate("document.getElementById('keyboard').focus()")
        self.assertEqual("keyboard", browser.evaluate("document.activeElement.id"))

        # DevTools modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
        def dispatch(kind, k, code, modifiers):
            browser.call("Input.dispatchKeyEvent", {"type": kind, "key": k, "code": code, "modifiers": modifiers})

        prose = "Hi, you! 1+1=2; a-b_c. \"Quotes\" & (brackets) [ok]? ~50% @home #1 {x|y} <a/b> `q` ^_^ \\o/"
        for c in prose:
            code, shift = us_key(c)
            if shift:
                dispatch("keyDown", "Shift", "ShiftLeft", 8)
            dispatch("keyDown", c, code, 8 if shift else 0)
            dispatch("keyUp", c, code, 8 if shift else 0)
            if shift:
                dispatch("keyUp", "Shift", "ShiftLeft", 0)
        dispatch("keyDown", "Control", "ControlLeft", 2)
        dispatch("keyDown", "a", "KeyA", 2)
        dispatch("keyUp", "Control", "ControlLeft", 0)
        dispatch("keyUp", "a", "KeyA", 0)
        for c in "bcd":
            dispatch("keyDown", c, "Key" + c.upper(), 0)
            dispatch("keyUp", c, "Key" + c.upper(), 0)

        want = prose.encode() + CTRL_A_THEN_BCD
        self.assertEqual(want, self.wait_typed(path, 0, want))
        self.assertEqual('up "d" KeyD', browser.text("lastkey"))


if __name__ == "__main__":
    unittest.main()
