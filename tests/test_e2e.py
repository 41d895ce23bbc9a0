"""End to end on a real X display: Xvfb, Debian's xdotool and xdpyinfo, the
helper binary and headless chromium loading the check page from file://.
The test checks what happens on the desktop (pointer position, text typed
into an xterm), not only the helper's log.

Needs xvfb, xdotool, x11-utils, xterm and chromium (scripts/test.sh installs
them from scripts/test-deps.txt); a missing program fails the test with its
name rather than skipping it.

Also takes the check page's screenshot for the README:
    /usr/bin/python3 tests/test_e2e.py --screenshot docs/check-page.png
"""
import base64
import ctypes
import fcntl
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helperlib  # noqa: E402
import private_bus  # noqa: E402
from private_bus import FAKE_NOTIFICATIONS, PrivateBus  # noqa: E402

SYSTEM_PATH = "/usr/bin:/bin"
CHECK_PAGE = os.path.join(helperlib.ROOT, "examples", "check.html")
# Real X programs and a browser are slower than fakes: wait longer for them.
SLOW = max(helperlib.TIMEOUT, 60.0)
CHROMIUM_FLAGS = ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--disable-dev-shm-usage", "--window-size=900,1000"]
REQUIRED = ["Xvfb", "xdotool", "xdpyinfo", "xterm", "chromium"]


def missing_programs():
    return [p for p in REQUIRED if shutil.which(p, path=SYSTEM_PATH) is None]


def wait_for(what, check, timeout=SLOW, interval=0.05):
    """helperlib.wait_for with the desktop tests' longer limit."""
    return helperlib.wait_for(what, check, timeout, interval)


def become_subreaper():
    """Orphaned grandchildren (chromium's helpers, xterm's shell) are
    re-parented to this process, so the clean-up can find and reap them."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def child_pids():
    return [pid for pid, _ in helperlib.children_of(os.getpid())]


class Desktop:
    """Everything one end-to-end run starts, ended and reaped by close()."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="orvanta-e2e-")
        self.procs = []
        self.helpers = []
        self.browsers = []
        self.display = None

    # --- processes -------------------------------------------------------
    def spawn(self, argv, env, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, env=env, start_new_session=True, **kwargs)
        self.procs.append(proc)
        return proc

    def x_env(self, **extra):
        env = {"PATH": SYSTEM_PATH, "HOME": self.tmp, "DISPLAY": self.display}
        env.update(extra)
        return env

    def start_xvfb(self, display=None):
        """Xvfb at 1280x800x24, on a display number it picks itself or on
        `display` (for a server started again after the first was killed).
        -noreset keeps the server (and the pointer) as it is when a client
        leaves. Returns once the server reports itself ready."""
        read_end, write_end = os.pipe()
        try:
            with open(os.path.join(self.tmp, "xvfb.log"), "wb") as log:
                proc = self.spawn(["Xvfb"] + ([display] if display else []) +
                                  ["-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                   "-noreset", "-nolisten", "tcp"],
                                  env={"PATH": SYSTEM_PATH, "HOME": self.tmp}, pass_fds=(write_end,), stderr=log)
            os.close(write_end)
            write_end = -1
            # The number and its line feed may come in separate writes: read
            # up to the line feed before closing the pipe.
            data = b""
            deadline = time.monotonic() + SLOW
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise AssertionError("Xvfb did not report its display number")
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise AssertionError("Xvfb exited (%r) before reporting its display: %s" %
                                         (proc.poll(), open(os.path.join(self.tmp, "xvfb.log")).read()))
                data += chunk
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        self.display = display or ":" + data.decode().strip()
        return self.display

    def run_x(self, *argv, timeout=SLOW):
        """Runs an X client to its end and returns its standard output."""
        out = subprocess.run(list(argv), env=self.x_env(), stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=timeout)
        if out.returncode != 0:
            raise AssertionError("%r failed (%d): %s" % (argv, out.returncode, out.stderr.decode(errors="replace")))
        return out.stdout.decode(errors="replace")

    def pointer(self):
        m = re.search(r"x:(-?\d+) y:(-?\d+)", self.run_x("xdotool", "getmouselocation"))
        return int(m.group(1)), int(m.group(2))

    def start_xterm(self, title, output_path, raw=False, utf8=False):
        """An xterm covering most of the screen whose shell copies every byte
        it receives to `output_path`, without echo or line buffering; with
        `raw`, also without any byte turned into a signal or changed (Ctrl+C
        arrives as 0x03, Return as a carriage return); with `utf8`, in a
        UTF-8 locale, so that characters outside ASCII arrive as UTF-8."""
        ready = os.path.join(self.tmp, "xterm.ready")
        mode = "raw -echo" if raw else "-icanon -echo min 1"
        script = "stty %s && : > '%s' && exec cat > '%s'" % (mode, ready, output_path)
        self.spawn(["xterm", "-title", title, "-geometry", "200x58+0+0", "-e", "sh", "-c", script],
                   env=self.x_env(**({"LANG": "C.UTF-8"} if utf8 else {})))
        wait_for("the xterm's shell", lambda: os.path.exists(ready))
        window = self.run_x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % title).split()[0]
        self.run_x("xdotool", "windowfocus", "--sync", window)
        return window

    def start_helper(self, args, env=None):
        h = helperlib.Helper(args=args, env=dict(env or {}, DISPLAY=self.display), path=SYSTEM_PATH)
        self.helpers.append(h)
        return h

    def start_chromium(self, url, extra=()):
        """Headless chromium driven over --remote-debugging-pipe (fds 3 and 4)."""
        return Browser(self, url, extra)

    # --- the end -----------------------------------------------------------
    def close(self):
        for b in self.browsers:
            b.close()
        for h in self.helpers:
            h.stop()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            try:  # stragglers left in the process group
                os.killpg(proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        # Orphans re-parented to this process (it is a subreaper).
        for _ in range(100):
            pids = child_pids()
            if not pids:
                break
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                except (ProcessLookupError, ChildProcessError):
                    pass
        shutil.rmtree(self.tmp, ignore_errors=True)


class Browser:
    """Chromium with its DevTools protocol on a pipe: enough of it to read the
    page's state and take a screenshot."""

    def __init__(self, desktop, url, extra):
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        # Chromium expects the pipe as descriptors 3 (commands) and 4
        # (replies). Both ends are moved out of the way first, so that one
        # of them sitting on 3 or 4 already cannot be overwritten.
        def place_fds():
            high_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            high_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)
            os.close(high_r)
            os.close(high_w)

        profile = os.path.join(desktop.tmp, "chromium-profile")
        env = {"PATH": SYSTEM_PATH, "HOME": desktop.tmp}
        self.log_path = os.path.join(desktop.tmp, "chromium.log")
        with open(self.log_path, "wb") as log:
            # close_fds=False: the descriptors placed above must survive; every
            # other descriptor of this process is close-on-exec already.
            self.proc = desktop.spawn(["chromium"] + CHROMIUM_FLAGS +
                                      ["--user-data-dir=" + profile, "--remote-debugging-pipe"] +
                                      list(extra) + [url],
                                      env=env, preexec_fn=place_fds, close_fds=False, stderr=log)
        os.close(to_browser_r)
        os.close(from_browser_w)
        desktop.browsers.append(self)
        self._buffer = b""
        self._next_id = 0
        self.session = None

    def close(self):
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass

    def call(self, method, params=None, session=True, timeout=SLOW):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" in self._buffer:
                raw, self._buffer = self._buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self._next_id:
                    if "error" in reply:
                        raise AssertionError("%s failed: %r" % (method, reply["error"]))
                    return reply.get("result", {})
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._from_browser], [], [], left)[0]:
                raise AssertionError("chromium did not answer %s; its log:\n%s" % (method, self.log_tail()))
            chunk = os.read(self._from_browser, 65536)
            if not chunk:
                raise AssertionError("chromium exited (%r); its log:\n%s" % (self.proc.poll(), self.log_tail()))
            self._buffer += chunk

    def log_tail(self):
        try:
            return open(self.log_path, errors="replace").read()[-3000:]
        except OSError:
            return ""

    def attach(self):
        """Attaches to the page that chromium opened for the URL."""
        def page():
            pages = [t for t in self.call("Target.getTargets", session=False)["targetInfos"] if t["type"] == "page"]
            return pages[0] if pages else None
        target = wait_for("chromium's page", page)
        self.session = self.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True},
                                 session=False)["sessionId"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result.get("result", {}).get("value")

    def text(self, element_id):
        return self.evaluate("(document.getElementById(%s) || {}).textContent" % json.dumps(element_id))

    def screenshot(self, path, width=900, height=1000):
        # The window's outer size leaves the page less room than asked for:
        # fix the page's own size instead.
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


def check_page_url(port, **query):
    query = dict(port=port, **query)
    return "file://" + CHECK_PAGE + "?" + urllib.parse.urlencode(query)


class EndToEnd(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        become_subreaper()

    def setUp(self):
        missing = missing_programs()
        if missing:
            self.fail("missing on %s: %s; scripts/test.sh installs them (scripts/test-deps.txt)" %
                      (SYSTEM_PATH, ", ".join(missing)))
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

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

    def test_check_page_waits_for_the_desktop_to_approve(self):
        # No allow-list: the person at the desktop answers a notification
        # (the fake service on a private bus: headless chromium has no desktop).
        lacking = private_bus.lacking()
        if lacking:
            self.fail("missing: " + ", ".join(lacking))
        d = self.desktop
        d.start_xvfb()
        bus = PrivateBus(d.tmp)
        self.addCleanup(bus.close)
        service = bus.start_service(FAKE_NOTIFICATIONS)
        env = {"DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_STATE_HOME": os.path.join(d.tmp, "state")}
        question = r"Notify (\d+) app=.* body=A page opened from a file or a sandboxed frame wants .*"

        helper = d.start_helper(["--auto-exit=false"], env)
        helper.wait_ready()
        helperlib.wait_listening(helper.port)
        browser = d.start_chromium(check_page_url(helper.port))
        nid = service.wait_line(question, timeout=SLOW).group(1)
        browser.attach()
        wait_for("the page to say it waits", lambda: "waiting for your approval on the desktop" in browser.text("url"))
        service.command("invoke %s deny" % nid)
        wait_for("the page to show the refusal", lambda: "not approved on the desktop" in browser.text("url"))
        self.assertEqual(browser.text("state"), "disconnected")
        self.assertIn("refuses this page until it is restarted", browser.text("log"))
        helper.wait_log("WebSocket upgrade failed: origin not approved by the user: null")

        # A new run asks again; after one Allow the page drives the desktop.
        helper = d.start_helper(["--auto-exit=false"], env)
        helper.wait_ready()
        helperlib.wait_listening(helper.port)
        browser.evaluate("location.href = %s" % json.dumps(check_page_url(helper.port, auto=1, x=0.5, y=0.25)))
        service.command("invoke %s allow" % service.wait_line(question, timeout=SLOW).group(1))
        helper.wait_log("Origin approved by the user: null", timeout=SLOW)
        wait_for("the pointer at 640,200", lambda: d.pointer() == (640, 200))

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
        desktop = Desktop()
        try:
            take_screenshot(os.path.abspath(sys.argv[2]), desktop)
        finally:
            desktop.close()
        print("wrote", sys.argv[2])
    else:
        unittest.main()
