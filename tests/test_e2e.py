"""End to end on a real X display: Xvfb, Debian's xdotool and xdpyinfo, the
helper binary and headless chromium loading the check page, from file:// and
as the helper serves it.
The test checks what happens on the desktop (pointer position, text typed
into an xterm), not only the helper's log.

Needs xvfb, xdotool, x11-utils, xterm and chromium (scripts/test.sh installs
them from scripts/test-deps.txt); a missing program fails the test with its
name rather than skipping it.

Also takes the check page's screenshot for the README:
    /usr/bin/python3 tests/test_e2e.py --screenshot docs/check-page.png
"""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helperlib  # noqa: E402
import private_bus  # noqa: E402
from private_bus import FAKE_NOTIFICATIONS, PrivateBus  # noqa: E402
from desktops import SLOW, X11Case, X11Desktop, become_subreaper, check_page_url, wait_for  # noqa: E402


class EndToEnd(X11Case):
    REQUIRED = ["Xvfb", "xdotool", "xdpyinfo", "xterm", "chromium"]

    def test_check_page_drives_the_desktop(self):
        d = self.desktop
        d.start_xvfb()
        typed = os.path.join(d.tmp, "typed.txt")
        d.start_xterm("orvanta-e2e-%d" % os.getpid(), typed)

        helper = d.start_helper(["--allowed-origins=null", "--auto-exit=false", "--server-key=e2e-key"])
        for line in ("Display server: X11", "Input backend: xdotool (X11)", "Screen resolution: 1280x800",
                     "Waiting for browser connection..."):
            helper.wait_log(line, timeout=SLOW)
        helperlib.wait_listening(helper.port)

        text = "Orvanta e2e 42: typed by the check page."
        browser = d.start_chromium(check_page_url(helper.port, auto=1, x=0.5, y=0.25, text=text))
        helper.wait_log("Browser connected", timeout=SLOW)
        helper.wait_log("Clipboard type: %d chars" % len(text), timeout=SLOW)

        # The effects on the desktop.
        wait_for("the pointer at 640,200", lambda: d.pointer() == (640, 200))
        def typed_text():
            with open(typed, "rb") as f:
                return f.read()
        wait_for("the text in the xterm", lambda: typed_text() == text.encode(), interval=0.1)

        # What the page shows of the hello (and never the key itself).
        browser.attach()
        wait_for("the page to show the hello", lambda: browser.text("version") == "1.0")
        self.assertEqual(browser.text("state"), "connected")
        self.assertEqual(browser.text("platform"), "linux-amd64")
        self.assertEqual(browser.text("serverkey"), "set")
        self.assertNotIn("e2e-key", browser.evaluate("document.body.innerText"))
        self.assertIn("Scenario sent", browser.text("scenario"))

        # The page's own buttons reach the desktop too.
        browser.evaluate("document.getElementById('centre').click()")
        wait_for("the pointer at the centre", lambda: d.pointer() == (640, 400))

    def test_page_from_file_is_refused_unless_null_is_listed(self):
        d = self.desktop
        d.start_xvfb()
        helper = d.start_helper(["--allowed-origins=https://remote.example.com", "--auto-exit=false"])
        helper.wait_ready()
        helperlib.wait_listening(helper.port)
        browser = d.start_chromium(check_page_url(helper.port))
        helper.wait_log("WebSocket upgrade failed: origin not allowed: null", timeout=SLOW)
        browser.attach()
        wait_for("the page to show the refusal", lambda: browser.text("state") == "disconnected")
        # A connection that never opened: the page says what to look at,
        # the browser's Local Network Access permission among it.
        wait_for("the page to explain", lambda: "never connected" in browser.text("url"))
        self.assertIn('allow "Local network access"', browser.text("log"))
        self.assertNotIn("Browser connected", helper.messages())

    def test_check_page_served_by_the_helper_needs_no_question(self):
        # No allow-list and a notification service that would ask (the fake
        # one on a private bus: headless chromium has no desktop).
        private_bus.require()
        d = self.desktop
        d.start_xvfb()
        bus = PrivateBus(d.tmp)
        self.addCleanup(bus.close)
        service = bus.start_service(FAKE_NOTIFICATIONS)
        env = {"DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_STATE_HOME": os.path.join(d.tmp, "state")}

        helper = d.start_helper(["--auto-exit=false"], env)
        helper.wait_ready()
        helperlib.wait_listening(helper.port)
        own = "http://127.0.0.1:%d" % helper.port
        browser = d.start_chromium(own + "/")
        helper.wait_log("Browser origin: " + own, timeout=SLOW)
        browser.attach()
        wait_for("the page to show the hello", lambda: browser.text("version") == "1.0")
        self.assertEqual(browser.text("state"), "connected")
        browser.evaluate("document.getElementById('centre').click()")
        wait_for("the pointer at the centre", lambda: d.pointer() == (640, 400))

        # The same page from a file sends "null": refused, and nobody asked.
        # (A new tab: a page over HTTP may not navigate to a file.)
        browser.call("Target.createTarget", {"url": check_page_url(helper.port)}, session=False)
        helper.wait_log("WebSocket upgrade failed: origin not approved by the user: null", timeout=SLOW)
        helper.wait_log("The origin null (a page opened from a file or a sandboxed frame) is never approved by "
                        "a question: list null in allowed_origins to let such pages connect")
        service.command("noop")  # answered "sent" after any line before it
        service.wait_line("sent")
        self.assertFalse([line for line in service.lines if line.startswith("Notify ")], service.lines)

    def test_screenshot_tooling(self):
        """The tooling behind docs/check-page.png keeps working."""
        path = os.path.join(self.desktop.tmp, "shot.png")
        take_screenshot(path, self.desktop)
        with open(path, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        width, height = int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
        self.assertEqual((width, height), (900, 1000))


def take_screenshot(path, desktop):
    """The check page connected to a running helper on an Xvfb display, after
    its scenario has moved the pointer (and, with ORVANTA_SCREENSHOT_WITH_STATS
    set, after the first statistics have arrived, 10 s later)."""
    desktop.start_xvfb()
    helper = desktop.start_helper(["--allowed-origins=null", "--auto-exit=false", "--server-key=example"])
    helper.wait_ready()
    helperlib.wait_listening(helper.port)
    browser = desktop.start_chromium(check_page_url(helper.port, auto=1, x=0.5, y=0.25))
    browser.attach()
    wait_for("the page to connect", lambda: browser.text("version") == "1.0")
    wait_for("the pointer to move", lambda: desktop.pointer() == (640, 200))
    if os.environ.get("ORVANTA_SCREENSHOT_WITH_STATS"):
        wait_for("the first statistics", lambda: "received" in (browser.text("statscount") or ""), timeout=30)
    browser.screenshot(path)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--screenshot"] and len(sys.argv) == 3:
        become_subreaper()
        desktop = X11Desktop()
        try:
            take_screenshot(os.path.abspath(sys.argv[2]), desktop)
        finally:
            desktop.close()
        print("wrote", sys.argv[2])
    else:
        unittest.main()
