"""The X11 desktop the process tests drive: an Xvfb of its own, xterms that
copy what they receive to a file, helpers on its display and headless
chromium loading the check page, all started by one X11Desktop and ended and
reaped by its close(); X11Case gives each test one. Also what the X11 tests
share about the machine: the system PATH they run programs from, the longer
wait real X programs need, and libxdo's path for --in-process.

Use from the thread that created it only.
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
import tempfile
import time
import unittest
import urllib.parse

import helperlib

SYSTEM_PATH = "/usr/bin:/bin"
CHECK_PAGE = os.path.join(helperlib.ROOT, "examples", "check.html")
# Real X programs and a browser are slower than fakes: wait longer for them.
SLOW = max(helperlib.TIMEOUT, 60.0)
CHROMIUM_FLAGS = ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--disable-dev-shm-usage", "--window-size=900,1000"]
LIBXDO = "/usr/lib/x86_64-linux-gnu/libxdo.so.3"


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


class X11Desktop:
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

    def start_xvfb(self, display=None, size="1280x800"):
        """Xvfb at `size` (depth 24), on a display number it picks itself or on
        `display` (for a server started again after the first was killed).
        RandR can resize the screen up to that size, not beyond.
        -noreset keeps the server (and the pointer) as it is when a client
        leaves. Returns once the server reports itself ready."""
        read_end, write_end = os.pipe()
        try:
            with open(os.path.join(self.tmp, "xvfb.log"), "wb") as log:
                proc = self.spawn(["Xvfb"] + ([display] if display else []) +
                                  ["-displayfd", str(write_end), "-screen", "0", size + "x24",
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

    def start_helper(self, args, env=None, path=SYSTEM_PATH):
        """A helper on the display, with `env` over DISPLAY (None removes a
        variable), ended by close()."""
        full_env = {"DISPLAY": self.display}
        full_env.update(env or {})
        h = helperlib.Helper(args=args, env=full_env, path=path)
        self.helpers.append(h)
        return h

    def start_chromium(self, url, extra=(), uid=None):
        """Headless chromium driven over --remote-debugging-pipe (fds 3 and 4);
        run as `uid` (through setpriv) when given: a helper serves only its
        own user's browser."""
        return Browser(self, url, extra, uid)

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

    def __init__(self, desktop, url, extra, uid=None):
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

        home = desktop.tmp
        prefix = []
        if uid is not None:
            home = os.path.join(desktop.tmp, "chromium-home-%d" % uid)
            os.makedirs(home, exist_ok=True)
            os.chown(home, uid, uid)
            os.chmod(desktop.tmp, 0o711)
            prefix = [shutil.which("setpriv", path=SYSTEM_PATH), "--reuid=%d" % uid, "--regid=%d" % uid,
                      "--clear-groups"]
        profile = os.path.join(home, "chromium-profile")
        env = {"PATH": SYSTEM_PATH, "HOME": home}
        self.log_path = os.path.join(desktop.tmp, "chromium.log")
        with open(self.log_path, "wb") as log:
            # close_fds=False: the descriptors placed above must survive; every
            # other descriptor of this process is close-on-exec already.
            self.proc = desktop.spawn(prefix + ["chromium"] + CHROMIUM_FLAGS +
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


class X11Case(unittest.TestCase):
    """A test case whose every test has an X11Desktop (its Xvfb not started
    yet) in self.desktop, ended with the test. Fails first, naming them, when
    a program of REQUIRED (on SYSTEM_PATH) or a file of REQUIRED_FILES is
    missing."""

    REQUIRED = []
    REQUIRED_FILES = []

    @classmethod
    def setUpClass(cls):
        become_subreaper()

    def setUp(self):
        helperlib.require_programs(self.REQUIRED, SYSTEM_PATH, self.REQUIRED_FILES)
        self.desktop = X11Desktop()
        self.addCleanup(self.desktop.close)
