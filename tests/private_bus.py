"""A private D-Bus bus for the tests, and the fake services on it that talk to
the test through a line protocol (tests/fake_login_manager.py,
tests/fake_portal.py, tests/fake_notifications.py).

The bus is a dbus-daemon of its own that lets anyone own any name and starts
no service by activation: a call to a name that nobody owns fails at once, as
the tests of a vanished service expect, instead of starting the machine's own
service (a session bus's configuration would start the real desktop portal).

    bus = PrivateBus(directory)
    portal = bus.start_service(FAKE_PORTAL, "--version", "2")
    ... the helper runs with DBUS_SESSION_BUS_ADDRESS=bus.address ...
    portal.wait_line(r"NotifyPointerButton 272 1")
    bus.close()
"""
import os
import queue
import re
import select
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_LOGIN_MANAGER = os.path.join(HERE, "fake_login_manager.py")
FAKE_PORTAL = os.path.join(HERE, "fake_portal.py")
FAKE_NOTIFICATIONS = os.path.join(HERE, "fake_notifications.py")
TIMEOUT = float(os.environ.get("ORVANTA_TEST_TIMEOUT", "20"))

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def lacking():
    """What the private bus and its fakes need and this machine lacks, as
    Debian package names."""
    out = [] if shutil.which("dbus-daemon") else ["dbus-daemon"]
    try:
        import gi  # noqa: F401
    except ImportError:
        out.append("python3-gi")
    return out


def require():
    """Fails the test, naming what lacking() finds, if anything."""
    missing = lacking()
    if missing:
        raise AssertionError("missing: " + ", ".join(missing))


class PrivateBus:
    """One dbus-daemon listening in `directory`, and the services started on
    it; close() ends them all."""

    def __init__(self, directory):
        self.services = []
        config = os.path.join(directory, "bus.conf")
        with open(config, "w") as f:
            f.write(CONFIG % os.path.join(directory, "bus_socket"))
        self.daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self._read_address()

    def _read_address(self):
        data = b""
        deadline = time.monotonic() + TIMEOUT
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([self.daemon.stdout], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(self.daemon.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                self.close()
                raise AssertionError("dbus-daemon printed no address")
            data += chunk
        return data.decode().strip()

    def start_service(self, script, *args):
        """Starts a fake service (a Python script taking the bus address first)
        and waits until it says "ready"."""
        service = BusService(script, self.address, args)
        self.services.append(service)
        service.wait_line("ready")
        return service

    def kill(self):
        """Ends the daemon at once: the bus vanishes under its clients."""
        if self.daemon.poll() is None:
            self.daemon.kill()
        self.daemon.wait()

    def close(self):
        for service in reversed(self.services):
            service.stop()
        self.kill()
        self.daemon.stdout.close()


class BusService:
    """A fake service's process: its standard output read line by line on a
    thread of its own, its commands written to its standard input."""

    def __init__(self, script, address, args=()):
        self.name = os.path.basename(script)
        self.lines = []  # every line read so far
        self._queue = queue.Queue()
        self.proc = subprocess.Popen([sys.executable, script, address] + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._errors = []
        self._error_reader = threading.Thread(target=lambda: self._errors.extend(self.proc.stderr), daemon=True)
        self._error_reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self._queue.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self._queue.put(None)  # end of output

    def _fail(self, what):
        if self.proc.poll() is not None:
            self._error_reader.join(TIMEOUT)
        errors = b"".join(self._errors).decode("utf-8", "replace")
        raise AssertionError("%s: %s; lines so far %r; standard error:\n%s" % (self.name, what, self.lines, errors))

    def line(self, timeout=TIMEOUT):
        """The next line; fails when none comes in time."""
        try:
            text = self._queue.get(timeout=timeout)
        except queue.Empty:
            self._fail("no line within %g s" % timeout)
        if text is None:
            self._queue.put(None)
            self._fail("ended (exit status %r)" % self.proc.wait())
        self.lines.append(text)
        return text

    def wait_line(self, pattern, timeout=TIMEOUT):
        """Reads lines until one matches `pattern` (a regular expression for
        the whole line) and returns the match; the lines it passes stay in
        self.lines."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.line(max(0, deadline - time.monotonic()))
            match = re.fullmatch(pattern, text)
            if match:
                return match

    def command(self, text):
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()

    def stop(self):
        """Ends the service: the end of its input, then a kill if it lingers."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=TIMEOUT)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
        self.proc.wait()
        self._reader.join(TIMEOUT)
        self._error_reader.join(TIMEOUT)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except BrokenPipeError:
                pass
