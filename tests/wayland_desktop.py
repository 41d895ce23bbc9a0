"""What the real test desktops (tests/gnome_desktop.py, tests/kde_desktop.py)
share: the programs they need, their own session bus (a dbus-daemon that
starts nothing on demand), a connection of ours to that bus, the processes
started in their own process groups with their logs in one temp dir, and wev
as the focused window that shows what arrives.

A desktop subclasses Desktop and writes launch(): the programs in their
order, each waited for. Use from the thread that created it only.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import helperlib  # noqa: E402
from helperlib import TIMEOUT, wait_for  # noqa: E402
from wev import Wev  # noqa: E402

SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
WIDTH, HEIGHT = 1280, 800  # the one virtual monitor of every desktop

PORTAL = "org.freedesktop.portal.Desktop"
PERMISSION_STORE = "org.freedesktop.impl.portal.PermissionStore"

BUS_CONFIG = """\
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def program_path(name, places):
    """`name`'s path: from `places` (name -> absolute path) when it is
    there, else on SYSTEM_PATH; None when it is not installed."""
    if name in places:
        path = places[name]
        return path if os.access(path, os.X_OK) else None
    return shutil.which(name, path=SYSTEM_PATH)


def require_programs(names, places):
    helperlib.fail_missing([n for n in names if program_path(n, places) is None], SYSTEM_PATH)


def check_stop_leaves_nothing(test, desktop):
    """Stops a running desktop and checks, for the TestCase `test`, that
    none of its processes lives on (those it started itself included, found
    by the temp dir in their environment) and that its files are gone."""
    tmp = desktop.tmp
    pids = [p.pid for _, p in desktop.procs]
    dead = desktop.dead()
    desktop.stop()
    test.assertEqual(dead, [])
    started_here = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if tmp.encode() in f.read():
                    started_here.append(pid)
        except OSError:
            pass
    test.assertEqual(started_here, [])
    for pid in pids:
        test.assertFalse(os.path.exists("/proc/%d" % pid), pid)
    test.assertFalse(os.path.exists(tmp))


class Bus:
    """A connection of ours to the desktop's bus: method calls, and signals
    dispatched while we wait."""

    def __init__(self, address):
        self.conn = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(self, name, path, interface, method, args=None, reply="()"):
        return self.conn.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                                   Gio.DBusCallFlags.NONE, int(TIMEOUT * 1000), None).unpack()

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]

    def wait_name(self, name, log, timeout=TIMEOUT):
        wait_for("%s on the bus (log: %s)" % (name, log), lambda: self.has_owner(name), timeout)

    def dispatch(self):
        """Runs the signal handlers due now."""
        while GLib.MainContext.default().iteration(False):
            pass

    def wait(self, what, check, timeout=TIMEOUT):
        """Waits for `check`, dispatching signals meanwhile."""
        def poll():
            self.dispatch()
            return check()
        return wait_for(what, poll, timeout)

    def close(self):
        try:
            self.conn.close_sync(None)
        except GLib.Error:
            pass  # closed already: the bus is gone


class Desktop:
    """A desktop's processes, each in its own process group; a context
    manager (stop() on exit). Subclasses set NAME, PROGRAMS (names looked up
    on SYSTEM_PATH or in PLACES) and ENV, and write launch()."""

    NAME = "desktop"
    PROGRAMS = []
    PLACES = {}
    ENV = {}
    WAYLAND_DISPLAY = "wayland-test"

    def __init__(self):
        require_programs(self.PROGRAMS, self.PLACES)
        self.procs = []
        self.bus = None
        self.tmp = tempfile.mkdtemp(prefix="orvanta-%s-" % self.NAME)
        try:
            began = time.monotonic()
            self.start()
            dead = self.dead()
            if dead:
                raise AssertionError("exited during start: %s (logs in %s)" % (", ".join(dead), self.tmp))
            self.start_seconds = time.monotonic() - began
        except BaseException:
            sys.stderr.write(self.logs())
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def path(self, *names):
        return os.path.join(self.tmp, *names)

    def program(self, name):
        return program_path(name, self.PLACES)

    def start(self):
        self.runtime = self.path("run")
        os.mkdir(self.runtime, 0o700)
        for d in ("home", "config", "state", "cache", "data"):
            os.mkdir(self.path(d), 0o700)
        self.base_env = {
            "PATH": SYSTEM_PATH, "HOME": self.path("home"), "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.runtime, "XDG_CONFIG_HOME": self.path("config"),
            "XDG_STATE_HOME": self.path("state"), "XDG_CACHE_HOME": self.path("cache"),
            "XDG_DATA_HOME": self.path("data"), "XDG_SESSION_TYPE": "wayland",
            "WAYLAND_DISPLAY": self.WAYLAND_DISPLAY,
            # No accessibility bus.
            "NO_AT_BRIDGE": "1", "GTK_A11Y": "none",
        }
        self.base_env.update(self.ENV)
        self.address = self.start_bus()
        self.base_env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        self.bus = Bus(self.address)
        self.launch()

    def launch(self):
        raise NotImplementedError

    def wait_socket(self, name, log):
        """Waits for a socket (or any file) named `name` in the runtime dir."""
        wait_for("%s in the runtime dir (log: %s)" % (name, log),
                 lambda: os.path.exists(os.path.join(self.runtime, name)))

    def start_bus(self):
        """A session bus of our own that starts nothing on demand: a service
        it started would outlive it, outside our process groups."""
        log = self.path("dbus-daemon.log")
        config = self.path("bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % self.path("bus"))
        with open(log, "wb") as err:
            p = subprocess.Popen([self.program("dbus-daemon"), "--config-file=" + config, "--nofork", "--nopidfile",
                                  "--print-address=1"],
                                 env=self.base_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=err, cwd=self.tmp, start_new_session=True)
        self.procs.append(("dbus-daemon", p))
        line = p.stdout.readline().decode().strip()
        if not line:
            raise AssertionError("dbus-daemon printed no address (log: %s)" % log)
        return line

    def spawn(self, name, argv, log=None, env=None):
        """Starts a program (argv[0] a name for program()) and returns its
        log's path; `env` adds to the desktop's environment (a None value
        removes a variable)."""
        log = log or self.path(name + ".log")
        full_env = dict(self.base_env)
        full_env.update(env or {})
        full_env = {k: v for k, v in full_env.items() if v is not None}
        argv = [self.program(argv[0]) or argv[0]] + argv[1:]
        with open(log, "wb") as out:
            self.procs.append((name, subprocess.Popen(argv, env=full_env, stdin=subprocess.DEVNULL, stdout=out,
                                                      stderr=subprocess.STDOUT, cwd=self.tmp,
                                                      start_new_session=True)))
        return log

    def start_wev(self):
        """wev, the window that shows what arrives; returns the index of its
        keyboard entering its window (it has the focus)."""
        self.wev = Wev(self.path("wev.log"))
        self.spawn("wev", ["stdbuf", "-oL", self.program("wev")], log=self.wev.path)
        return self.wev.wait("the keyboard entering wev's window", self.focus_entered)

    def wait_maximized(self, since):
        self.wev.wait("wev's window maximized to %dx%d" % (WIDTH, HEIGHT),
                      lambda e: e.name == "configure" and "width: %d; height: %d" % (WIDTH, HEIGHT) in e.lines[0],
                      since)

    def env(self):
        """The environment a client of this desktop needs."""
        keys = ("WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE",
                "XDG_CURRENT_DESKTOP", "XDG_STATE_HOME", "PATH")
        return {k: self.base_env[k] for k in keys}

    def logs(self, tail=3000):
        """The end of each program's log, for a failure's message."""
        out = []
        for name, _ in self.procs:
            try:
                with open(self.path(name + ".log"), "rb") as f:
                    text = f.read()[-tail:].decode("utf-8", "replace")
            except OSError:
                continue
            out.append("----- %s\n%s\n" % (name, text))
        return "".join(out)

    def dead(self):
        """The names of processes that have exited."""
        return [name for name, p in self.procs if p.poll() is not None]

    def kill(self, name):
        """Kills one of the desktop's programs (e.g. "xdg-desktop-portal",
        or "dbus-daemon" for a bus that vanishes) and waits for its end."""
        for n, p in self.procs:
            if n == name:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
                return
        raise KeyError(name)

    @staticmethod
    def focus_entered(e):
        return e.interface == "wl_keyboard" and e.name == "enter"

    @staticmethod
    def focus_left(e):
        return e.interface == "wl_keyboard" and e.name == "leave"

    def portal_version(self):
        """RemoteDesktop's interface version as the running portal tells it:
        1 on Debian 12's, 2 (restore tokens, ConnectToEIS) on Debian 13's."""
        return self.bus.call(PORTAL, "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", ("org.freedesktop.portal.RemoteDesktop", "version")), "(v)")[0]

    def mark(self):
        """wev's event count now: waits after it see only later events."""
        return self.wev.mark()

    def stop(self):
        if self.bus:
            self.bus.close()
            self.bus = None
        for _, p in reversed(self.procs):
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
            if p.stdout:
                p.stdout.close()
        self.procs = []
        shutil.rmtree(self.tmp, ignore_errors=True)
