"""Start on demand: the helper serves a listening socket handed over by a
service manager (LISTEN_PID, LISTEN_FDS, descriptor 3), tried with Debian's
systemd-socket-activate, which waits for the first connection and then
executes the helper in its own process with the socket on descriptor 3.
"""
import asyncio
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helperlib  # noqa: E402

ACTIVATE = shutil.which("systemd-socket-activate", path="/usr/bin:/bin")

# A stand-in for xdpyinfo that the helper runs at start-up: it records the
# environment and the open descriptors it inherited, then reports a screen.
PROBE = """#!/bin/sh
/usr/bin/env > "@DIR@/probe.env"
/bin/ls -l /proc/$$/fd > "@DIR@/probe.fds"
echo "  dimensions:    1280x800 pixels (338x211 millimeters)"
"""


def read(path):
    with open(path) as f:
        return f.read()


class Activated(helperlib.Helper):
    """A helper started through systemd-socket-activate; its standard error
    (and the activator's own lines) go to one log file."""

    def __init__(self, argv, env, port, pass_listener=None):
        self.tmp = tempfile.mkdtemp(prefix="orvanta-sa-")
        self.port = port
        self.log_path = os.path.join(self.tmp, "stderr.log")
        self.binary = ACTIVATE
        preexec = None
        if pass_listener is not None:
            fd = pass_listener.fileno()

            def preexec():  # the socket on descriptor 3, as a service manager leaves it
                if fd == 3:
                    os.set_inheritable(3, True)
                else:
                    os.dup2(fd, 3)
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=log, cwd=self.tmp, preexec_fn=preexec,
                                         close_fds=pass_listener is None)


async def hello(port):
    async with helperlib.websockets.connect("ws://127.0.0.1:%d/" % port, compression=None,
                                            ping_interval=None, open_timeout=helperlib.TIMEOUT) as ws:
        first = await asyncio.wait_for(ws.recv(), helperlib.TIMEOUT)
        return json.loads(first)


class SocketActivation(helperlib.HelperTestCase):

    def setUp(self):
        super().setUp()
        if ACTIVATE is None:
            self.fail("systemd-socket-activate is missing: scripts/test.sh installs it (package systemd)")
        self.tools.add("xdotool")
        probe = os.path.join(self.tools.dir, "xdpyinfo")
        with open(probe, "w") as f:
            f.write(PROBE.replace("@DIR@", self.tools.dir))
        os.chmod(probe, 0o755)
        self.env = {"PATH": self.tools.dir, "HOME": self.tmp, "DISPLAY": ":99"}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                self.env[k] = os.environ[k]
        self.started = []

    def tearDown(self):
        for h in self.started:
            h.stop()
        super().tearDown()

    def test_first_connection_starts_the_helper_on_the_passed_socket(self):
        port = helperlib.free_port()
        # --port names another port on purpose: the passed socket is served, not a new one.
        other = helperlib.free_port()
        h = Activated([ACTIVATE, "-l", "127.0.0.1:%d" % port, helperlib.BIN, "--port=%d" % other,
                       "--exit-delay=1"], self.env, port)
        self.started.append(h)
        h.wait_log("Listening on 127.0.0.1:%d as 3." % port)  # the activator's line
        self.assertFalse(os.path.exists(os.path.join(self.tools.dir, "probe.env")),
                         "the helper started before any connection")

        msg = helperlib.run(hello(port))
        self.assertEqual(msg["type"], "hello")
        h.wait_log("NOTE: started on demand: serving the listening socket passed by the service manager "
                   "(fd 3, 127.0.0.1:%d)" % port)
        h.wait_log("Browser connected")
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", other), timeout=2).close()

        # Programs the helper runs see neither the variables nor the socket.
        env = read(os.path.join(self.tools.dir, "probe.env"))
        self.assertNotIn("LISTEN_PID=", env)
        self.assertNotIn("LISTEN_FDS=", env)
        self.assertNotIn("LISTEN_FDNAMES=", env)
        self.assertNotIn("socket:", read(os.path.join(self.tools.dir, "probe.fds")))

        # With auto-exit on, the grace period ends the helper with status 0.
        self.assertEqual(h.wait_exit(timeout=helperlib.TIMEOUT), 0)
        h.wait_log("No reconnect \u2014 shutting down")

    def test_socket_unit_restarts_the_helper_at_the_next_connection(self):
        # The test plays the socket unit: it holds the listening socket for the
        # whole test and starts the service (through systemd-socket-activate,
        # which passes the socket on) whenever a connection is waiting and no
        # helper runs, as systemd does.
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        env = dict(self.env)
        runs = []
        stop = threading.Event()

        def manage():
            while not stop.is_set():
                if not select.select([listener], [], [], 0.05)[0]:
                    continue
                if runs and runs[-1].proc.poll() is None:
                    time.sleep(0.01)  # the running helper accepts it
                    continue
                # LISTEN_PID must name the activator; the shell's pid becomes its own.
                argv = ["/bin/sh", "-c", 'LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" "$@"', ACTIVATE,
                        helperlib.BIN, "--exit-delay=1"]
                h = Activated(argv, env, port, pass_listener=listener)
                runs.append(h)
                self.started.append(h)
                h.proc.wait()

        manager = threading.Thread(target=manage, daemon=True)
        manager.start()
        self.addCleanup(manager.join, 10)
        self.addCleanup(stop.set)

        for round_number in (1, 2):
            msg = helperlib.run(hello(port))
            self.assertEqual(msg["type"], "hello")
            self.assertEqual(len(runs), round_number)
            h = runs[-1]
            h.wait_log("NOTE: started on demand: serving the listening socket passed by the service manager "
                       "(fd 3, 127.0.0.1:%d)" % port)
            self.assertEqual(h.wait_exit(timeout=helperlib.TIMEOUT), 0)
            h.wait_log("No reconnect \u2014 shutting down")
        self.assertNotEqual(runs[0].proc.pid, runs[1].proc.pid)

    def test_variables_for_another_process_are_ignored(self):
        # A socket on descriptor 3 named for another process (a parent that
        # was activated itself): the helper binds its own port as usual.
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        self.addCleanup(listener.close)
        port = helperlib.free_port()
        env = dict(self.env, LISTEN_PID="1", LISTEN_FDS="1")
        h = Activated([helperlib.BIN, "--port=%d" % port, "--auto-exit=false"], env, port, pass_listener=listener)
        self.started.append(h)
        h.wait_ready()
        helperlib.wait_listening(port)
        self.assertEqual(helperlib.run(hello(port))["type"], "hello")
        self.assertFalse(any(m.startswith("NOTE: started on demand") for m in h.messages()))
        # The variables were not meant for the helper, so they are passed on.
        self.assertIn("LISTEN_PID=1", read(os.path.join(self.tools.dir, "probe.env")))


class Install(unittest.TestCase):
    """cmake --install puts the binary and the user units under the prefix,
    the units where the user manager looks for that prefix, with ExecStart
    naming the installed binary, and systemd accepts the units."""

    def install(self, prefix, destdir=None, home=None):
        env = dict(os.environ, HOME=home or "/nonexistent")
        env.pop("XDG_DATA_HOME", None)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = destdir
        out = subprocess.run(["cmake", "--install", self.build, "--prefix", prefix], env=env, capture_output=True,
                             text=True, timeout=helperlib.TIMEOUT * 3)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def setUp(self):
        self.build = os.path.dirname(os.path.abspath(helperlib.BIN))
        if not os.path.exists(os.path.join(self.build, "cmake_install.cmake")):
            self.skipTest("%s is not a CMake build directory" % self.build)
        self.tmp = tempfile.mkdtemp(prefix="orvanta-install-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_units_land_where_the_user_manager_looks(self):
        home = os.path.join(self.tmp, "home")
        other = os.path.join(self.tmp, "opt")
        cases = [
            # prefix, DESTDIR, unit directory under the prefix, NOTE expected
            ("/usr", os.path.join(self.tmp, "root-usr"), "lib/systemd/user", False),
            ("/usr/local/", os.path.join(self.tmp, "root-local"), "lib/systemd/user", False),
            (os.path.join(home, ".local"), None, "share/systemd/user", False),
            (other, None, "share/systemd/user", True),
        ]
        for prefix, destdir, unit_dir, note in cases:
            with self.subTest(prefix=prefix):
                output = self.install(prefix, destdir, home=home)
                prefix = prefix.rstrip("/")
                top = (destdir or "") + prefix
                for path in ("bin/orvanta-helper", unit_dir + "/orvanta-helper.service",
                             unit_dir + "/orvanta-helper.socket", "share/orvanta-helper/check.html",
                             "share/orvanta-helper/helper.conf", "share/man/man1/orvanta-helper.1"):
                    self.assertTrue(os.path.isfile(os.path.join(top, path)), path)
                other_dir = "lib/systemd/user" if unit_dir.startswith("share") else "share/systemd/user"
                self.assertFalse(os.path.exists(os.path.join(top, other_dir)))
                service = read(os.path.join(top, unit_dir, "orvanta-helper.service"))
                self.assertIn("\nExecStart=%s/bin/orvanta-helper $ORVANTA_HELPER_OPTIONS\n" % prefix, service)
                self.assertEqual("systemctl --user link" in output, note, output)

        analyze = shutil.which("systemd-analyze", path="/usr/bin:/bin")
        if analyze is None:
            self.fail("systemd-analyze is missing: scripts/test.sh installs it (package systemd)")
        units = os.path.join(home, ".local", "share", "systemd", "user")
        self.assertIn("\nListenStream=127.0.0.1:9877\n", read(os.path.join(units, "orvanta-helper.socket")))
        runtime = tempfile.mkdtemp(prefix="orvanta-xdg-")
        self.addCleanup(shutil.rmtree, runtime, True)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": runtime}
        out = subprocess.run([analyze, "verify", "--user", os.path.join(units, "orvanta-helper.socket"),
                              os.path.join(units, "orvanta-helper.service")],
                             cwd=units, env=env, capture_output=True, timeout=helperlib.TIMEOUT * 3)
        self.assertEqual(out.returncode, 0, out.stderr.decode(errors="replace"))
        self.assertEqual(out.stderr.strip(), b"", out.stderr.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
