"""The Debian package on the real machine: installed with dpkg, the socket unit
enabled for every user, the installed binary started the way systemd starts it
(through systemd-socket-activate, on a free port) and answering a WebSocket
hello, then removed and purged without a trace.

Run by scripts/test.sh after scripts/package.sh, as root, with the package in
ORVANTA_PACKAGE_DEB. It changes the machine's package database, so it refuses
to run where any orvanta-helper file or package already is, holds a lock
against other runs of itself, and purges the package whatever happens.
"""
import asyncio
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helperlib  # noqa: E402

DEB = os.environ.get("ORVANTA_PACKAGE_DEB", "")
LOCK = "/run/lock/orvanta-package-test.lock"

# Where the package or its maintainer scripts put things; every path under
# these whose name holds "orvanta" must be gone after the purge.
WATCHED = ["/etc", "/usr/bin", "/usr/lib/systemd", "/usr/share/doc", "/usr/share/man/man1",
           "/usr/share/orvanta-helper", "/var/lib/systemd", "/var/lib/dpkg/info"]

FILES = [
    "/usr/bin/orvanta-helper",
    "/usr/lib/systemd/user/orvanta-helper.service",
    "/usr/lib/systemd/user/orvanta-helper.socket",
    "/usr/share/orvanta-helper/check.html",
    "/usr/share/orvanta-helper/helper.conf",
    "/usr/share/man/man1/orvanta-helper.1.gz",
    "/usr/share/doc/orvanta-helper/copyright",
    "/etc/orvanta/helper.conf",
]
ENABLED_LINK = "/etc/systemd/user/sockets.target.wants/orvanta-helper.socket"


def traces():
    """Every path under WATCHED whose name mentions orvanta."""
    found = []
    for top in WATCHED:
        for d, dirs, files in os.walk(top):
            found += [os.path.join(d, n) for n in dirs + files if "orvanta" in n]
    return sorted(found)


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=helperlib.TIMEOUT * 6, **kwargs)


def dpkg(*args):
    """Runs dpkg, waiting while another package manager holds its lock."""
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    deadline = time.monotonic() + 300
    while True:
        out = run(["dpkg"] + list(args), env=env)
        locked = "lock" in out.stderr and "another process" in out.stderr
        if out.returncode == 0 or not locked or time.monotonic() > deadline:
            return out
        time.sleep(1)


def package_status():
    out = run(["dpkg-query", "-W", "-f=${Status}", "orvanta-helper"])
    return out.stdout if out.returncode == 0 else "not known"


async def first_message(port):
    async with helperlib.websockets.connect("ws://127.0.0.1:%d/" % port, compression=None,
                                            ping_interval=None, open_timeout=helperlib.TIMEOUT) as ws:
        return json.loads(await asyncio.wait_for(ws.recv(), helperlib.TIMEOUT))


class Activated(helperlib.Helper):
    """The installed helper behind systemd-socket-activate on a free port; its
    standard error and the activator's lines go to one log file."""

    def __init__(self, activate, binary):
        self.tmp = tempfile.mkdtemp(prefix="orvanta-pkg-")
        self.port = helperlib.free_port()
        self.log_path = os.path.join(self.tmp, "stderr.log")
        env = {"PATH": "/nonexistent", "HOME": self.tmp}
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([activate, "-l", "127.0.0.1:%d" % self.port, binary,
                                          "--auto-exit=false"],
                                         env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=log, cwd=self.tmp)


class Package(unittest.TestCase):

    def setUp(self):
        if not DEB or not os.path.isfile(DEB):
            self.fail("ORVANTA_PACKAGE_DEB must name the package to test (scripts/test.sh builds it "
                      "with scripts/package.sh); got %r" % DEB)
        if os.geteuid() != 0:
            self.fail("the package test installs a package with dpkg: run it as root")
        self.activate = shutil.which("systemd-socket-activate", path="/usr/bin:/bin")
        for name, path in (("systemd-socket-activate", self.activate),
                           ("systemctl", shutil.which("systemctl", path="/usr/bin:/bin"))):
            if path is None:
                self.fail("%s is missing: scripts/test.sh installs it (package systemd)" % name)
        # One run at a time on this machine: other work trees run this test too.
        os.makedirs(os.path.dirname(LOCK), exist_ok=True)
        self.lock = open(LOCK, "w")
        self.addCleanup(self.lock.close)
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        before = traces()
        status = package_status()
        if before or "installed" in status.split() or "config-files" in status:
            self.fail("this machine already has the helper (package status: %r; files: %s): the test "
                      "would replace and then purge them; run it where the helper is not installed"
                      % (status, before))
        self.addCleanup(self.purge_if_installed)

    def purge_if_installed(self):
        status = package_status()
        if status != "not known" and "not-installed" not in status:
            dpkg("--purge", "orvanta-helper")

    def test_install_start_remove_purge(self):
        version = run(["dpkg-deb", "-f", DEB, "Version"]).stdout.strip()
        out = dpkg("-i", DEB)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

        with self.subTest("files"):
            missing = [f for f in FILES if not os.path.isfile(f)]
            self.assertEqual(missing, [])
            self.assertTrue(os.access("/usr/bin/orvanta-helper", os.X_OK))
            with open("/usr/lib/systemd/user/orvanta-helper.service") as f:
                self.assertIn("\nExecStart=/usr/bin/orvanta-helper $ORVANTA_HELPER_OPTIONS\n", f.read())
            conffiles = run(["dpkg-query", "-W", "-f=${Conffiles}", "orvanta-helper"]).stdout
            self.assertEqual([line.split()[0] for line in conffiles.strip().splitlines()],
                             ["/etc/orvanta/helper.conf"])
            with open("/etc/orvanta/helper.conf") as f:
                settings = [line for line in f if line.strip() and not line.startswith("#")]
            self.assertEqual(settings, [])

        with self.subTest("enabled for every user"):
            out = run(["systemctl", "--global", "is-enabled", "orvanta-helper.socket"])
            self.assertEqual(out.stdout.strip(), "enabled", out.stderr)
            self.assertEqual(os.path.realpath(ENABLED_LINK), "/usr/lib/systemd/user/orvanta-helper.socket")

        with self.subTest("started on demand"):
            h = Activated(self.activate, "/usr/bin/orvanta-helper")
            self.addCleanup(h.stop)
            h.wait_log("Listening on 127.0.0.1:%d as 3." % h.port)
            hello = helperlib.run(first_message(h.port))
            self.assertEqual((hello["type"], hello["version"]), ("hello", version))
            self.assertNotIn("serverKey", hello)
            msgs = h.wait_log("NOTE: started on demand: serving the listening socket passed by the service "
                              "manager (fd 3, 127.0.0.1:%d)" % h.port)
            # The installed configuration file is read, and sets neither a key
            # nor an allow-list: the user at the desktop is asked.
            self.assertIn("[CONFIG] Loaded from /etc/orvanta/helper.conf", msgs)
            self.assertTrue([m for m in msgs if m.startswith(
                "No allowed origins configured: the user at the desktop approves each browser origin")], msgs)
            h.stop()

        with self.subTest("remove keeps the configuration"):
            out = dpkg("--remove", "orvanta-helper")
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            self.assertEqual([f for f in FILES if os.path.exists(f)], ["/etc/orvanta/helper.conf"])

        with self.subTest("purge leaves nothing"):
            out = dpkg("--purge", "orvanta-helper")
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            self.assertEqual(traces(), [])
            self.assertFalse(os.path.lexists(ENABLED_LINK))
            out = run(["systemctl", "--global", "is-enabled", "orvanta-helper.socket"])
            self.assertNotEqual(out.stdout.strip(), "enabled")


if __name__ == "__main__":
    unittest.main()
