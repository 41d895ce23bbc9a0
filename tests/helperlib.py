"""Shared pieces of the process-level tests: start the real helper binary with
fake tools first on PATH, wait for its log lines, and talk to it over
WebSocket with python3-websockets.

The binary under test comes from ORVANTA_HELPER_BIN (set by CTest), falling
back to build/orvanta-helper.
"""
import asyncio
import json
import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import websockets

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# A directory holding a libsystemd.so.0 without sd-bus's functions (built
# with the tests), for a helper that cannot load sd-bus.
STUB_SYSTEMD_DIR = os.environ.get("ORVANTA_STUB_SYSTEMD_DIR", os.path.join(ROOT, "build", "stub-systemd"))
STUB_EI_DIR = os.environ.get("ORVANTA_STUB_EI_DIR", os.path.join(ROOT, "build", "stub-ei"))
BIN = os.environ.get("ORVANTA_HELPER_BIN", os.path.join(ROOT, "build", "orvanta-helper"))

# Seconds to wait for an event before a test fails. Generous: sanitizer builds
# on a loaded two-core machine are slow.
TIMEOUT = float(os.environ.get("ORVANTA_TEST_TIMEOUT", "20"))

LOG_PREFIX = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d(\.\d{6})? ")

# A fake tool: records its argument vector, byte for byte, then prints
# NAME.out (and NAME.err on standard error), sleeps NAME.sleep seconds and exits with NAME.exit (all optional
# files beside it). A record is "R<count>\n" and then, per argument (the
# program's name first), "<length>\n<bytes>\n"; one syswrite per run, so
# records from concurrent runs never mix.
FAKE_TOOL = r"""#!/usr/bin/perl
use strict;
my $dir = "@DIR@";
my $name = "@NAME@";
my $rec = "R" . (1 + scalar @ARGV) . "\n";
foreach my $a ($name, @ARGV) { $rec .= length($a) . "\n" . $a . "\n"; }
open(my $f, ">>", "$dir/runs.log") or die;
binmode $f;
syswrite($f, $rec);
close($f);
if (open(my $o, "<", "$dir/$name.out")) { binmode $o; binmode STDOUT; local $/; print <$o>; close $o; }
if (open(my $o, "<", "$dir/$name.err")) { binmode $o; binmode STDERR; local $/; print STDERR <$o>; close $o; }
if (open(my $s, "<", "$dir/$name.sleep")) { my $t = <$s>; close $s; select(undef, undef, undef, $t); }
my $code = 0;
if (open(my $e, "<", "$dir/$name.exit")) { $code = <$e>; close $e; chomp $code; }
exit($code + 0);
"""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FakeTools:
    """A directory of fake tool scripts that record every run."""

    def __init__(self, directory):
        self.dir = directory
        os.makedirs(directory, exist_ok=True)

    def add(self, name, output=None, exit_code=0, sleep=None, errors=None):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(FAKE_TOOL.replace("@DIR@", self.dir).replace("@NAME@", name))
        os.chmod(path, 0o755)
        self.set(name, output=output, exit_code=exit_code, sleep=sleep, errors=errors)
        return path

    def set(self, name, output=None, exit_code=0, sleep=None, errors=None):
        def put(suffix, value):
            p = os.path.join(self.dir, name + suffix)
            if value is None:
                if os.path.exists(p):
                    os.unlink(p)
            else:
                with open(p, "wb") as f:
                    f.write(value if isinstance(value, bytes) else str(value).encode())
        put(".out", output)
        put(".err", errors)
        put(".exit", exit_code if exit_code else None)
        put(".sleep", sleep)

    def runs(self):
        """Every recorded run, in order, as a list of byte strings (name first)."""
        path = os.path.join(self.dir, "runs.log")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        runs, i = [], 0
        while i < len(data):
            # A run may be writing its record while we read: stop at a record
            # that is not complete yet.
            try:
                assert data[i:i + 1] == b"R", data[i:]
                nl = data.index(b"\n", i)
                count = int(data[i + 1:nl])
                j = nl + 1
                argv = []
                for _ in range(count):
                    nl = data.index(b"\n", j)
                    length = int(data[j:nl])
                    end = nl + 1 + length
                    if end >= len(data):
                        raise ValueError("record cut short")
                    argv.append(data[nl + 1:end])
                    j = end + 1
            except ValueError:
                break
            runs.append(argv)
            i = j
        return runs

    def runs_text(self):
        """The runs as lists of str (UTF-8, invalid bytes replaced)."""
        return [[a.decode("utf-8", "replace") for a in r] for r in self.runs()]

    def wait_runs(self, count, timeout=TIMEOUT):
        """Waits until at least `count` runs are recorded and returns them."""
        deadline = time.monotonic() + timeout
        while True:
            runs = self.runs_text()
            if len(runs) >= count:
                return runs
            if time.monotonic() > deadline:
                raise AssertionError("expected %d runs, got %d: %r" % (count, len(runs), runs))
            time.sleep(0.01)

    def clear(self):
        path = os.path.join(self.dir, "runs.log")
        if os.path.exists(path):
            os.unlink(path)


class Helper:
    """One running helper process whose standard error goes to a log file."""

    def __init__(self, args=(), env=None, path=None, binary=None, port=None, add_port=True, umask=None,
                 nofile=None):
        self.tmp = tempfile.mkdtemp(prefix="orvanta-test-")
        self.port = free_port() if port is None else port
        self.log_path = os.path.join(self.tmp, "stderr.log")
        self.binary = binary or BIN
        full_env = {"HOME": self.tmp, "PATH": path if path is not None else "/nonexistent"}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ", "LANG"):
            if k in os.environ:
                full_env[k] = os.environ[k]
        full_env.update(env or {})
        full_env = {k: v for k, v in full_env.items() if v is not None}
        self.args = (["--port=%d" % self.port] if add_port else []) + list(args)
        # The helper serves only its own user's clients: a helper run as
        # another user (through setpriv) sets this to that user's uid.
        self.client_uid = None
        self.stdout_path = os.path.join(self.tmp, "stdout.log")
        def prepare_child():
            if umask is not None:
                os.umask(umask)
            if nofile is not None:  # (soft, hard) limit on open descriptors
                resource.setrlimit(resource.RLIMIT_NOFILE, nofile)
        with open(self.log_path, "wb") as log, open(self.stdout_path, "wb") as out:
            self.proc = subprocess.Popen([self.binary] + self.args, env=full_env, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=log, cwd=self.tmp,
                                         preexec_fn=prepare_child if umask is not None or nofile is not None
                                         else None)

    # --- the log -------------------------------------------------------
    def log_bytes(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def messages(self):
        """The log's messages without the date-and-time prefix."""
        out = []
        for line in self.log_bytes().split(b"\n")[:-1]:
            out.append(LOG_PREFIX.sub(b"", line).decode("utf-8", "replace"))
        return out

    def wait_log(self, text, timeout=TIMEOUT, count=1):
        """Waits until `count` messages equal `text` (or match it, for a compiled
        regex) and returns the messages so far."""
        deadline = time.monotonic() + timeout
        while True:
            msgs = self.messages()
            if isinstance(text, re.Pattern):
                hits = [m for m in msgs if text.search(m)]
            else:
                hits = [m for m in msgs if m == text]
            if len(hits) >= count:
                return msgs
            if self.proc.poll() is not None and time.monotonic() > deadline - timeout + 0.5:
                # The process is gone: no more lines will come.
                msgs = self.messages()
                raise AssertionError("helper exited (%r) before logging %r; log:\n%s" %
                                     (self.proc.returncode, text, "\n".join(msgs)))
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %r; log:\n%s" % (text, "\n".join(msgs)))
            time.sleep(0.02)

    def wait_ready(self):
        """Waits for the banner's last line and then for the listening socket
        (the banner is logged just before the socket is bound). A helper that
        fails to serve ends instead; the test then reads its log."""
        msgs = self.wait_log("Waiting for browser connection...")
        if self.port:
            deadline = time.monotonic() + TIMEOUT
            while not is_listening(self.port):
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    break
                time.sleep(0.01)
        return msgs

    def wait_exit(self, timeout=TIMEOUT):
        return self.proc.wait(timeout=timeout)

    # --- WebSocket -----------------------------------------------------
    def url(self, path="/"):
        return "ws://127.0.0.1:%d%s" % (self.port, path)

    def connect(self, path="/", **kwargs):
        """An awaitable websockets client connection (use inside asyncio),
        from a socket of the helper's own user (client_uid)."""
        kwargs.setdefault("compression", None)
        kwargs.setdefault("ping_interval", None)
        kwargs.setdefault("max_size", None)
        if self.client_uid is not None:
            kwargs.setdefault("sock", socket_of_user(self.client_uid, self.port))
        return websockets.connect(self.url(path), **kwargs)

    # --- end -------------------------------------------------------------
    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


class HelperTestCase(unittest.TestCase):
    """Starts helpers through self.start() and ends them after each test."""

    def setUp(self):
        self._helpers = []
        self.tmp = tempfile.mkdtemp(prefix="orvanta-case-")
        self.tools = FakeTools(os.path.join(self.tmp, "bin"))

    def tearDown(self):
        for h in self._helpers:
            h.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, args=(), env=None, path=None, wait=True, **kwargs):
        """Starts a helper with the fake tool directory as the whole PATH
        (unless `path` says otherwise) and waits for its banner."""
        h = Helper(args=args, env=env, path=self.tools.dir if path is None else path, **kwargs)
        self._helpers.append(h)
        if wait:
            h.wait_ready()
        return h


def missing_programs(programs, path, files=()):
    """The programs of `programs` not found on `path` (a PATH string), then
    the files of `files` that do not exist."""
    return ([p for p in programs if shutil.which(p, path=path) is None] +
            [f for f in files if not os.path.exists(f)])


def fail_missing(missing, where):
    """Fails the test with the names of what is missing (from `where`), if
    anything: a test that lacks its program never passes silently."""
    if missing:
        raise AssertionError("missing on %s: %s; scripts/test.sh installs and builds them (scripts/test-deps.txt)" %
                             (where, ", ".join(missing)))


def require_programs(programs, path, files=()):
    """Fails the test naming the programs and files of missing_programs()."""
    fail_missing(missing_programs(programs, path, files), path)


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, TIMEOUT * 2))


def wait_for(what, check, timeout=TIMEOUT, interval=0.02):
    """Polls `check` until it returns a true value and returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


# Browser messages as a page sends them.
def mouse(action, x=0.0, y=0.0, button=0, deltaY=0):
    return {"type": "mouse", "action": action, "x": x, "y": y, "button": button, "deltaY": deltaY}


def key(action, k, code, **modifiers):
    return {"type": "key", "action": action, "key": k, "code": code, "modifiers": modifiers}


def text(t):
    return {"type": "clipboard", "action": "type", "text": t}


def frame(opcode, payload=b"", fin=True, mask=True, rsv=0, declared_length=None):
    """One client frame written out by hand, for what a library would not
    send: masked unless told otherwise, `rsv` the three reserved bits (4 is
    RSV1), `declared_length` a length to claim other than the payload's."""
    n = len(payload) if declared_length is None else declared_length
    head = bytes([(0x80 if fin else 0) | rsv << 4 | opcode])
    mbit = 0x80 if mask else 0
    if n < 126:
        head += bytes([mbit | n])
    elif n < 65536:
        head += bytes([mbit | 126]) + struct.pack("!H", n)
    else:
        head += bytes([mbit | 127]) + struct.pack("!Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class Page:
    """One browser session driven a message at a time from the test's own
    thread, on the event loop `loop` (the test's current one), or without
    one on a loop of its own that close() ends. Opening it waits for the
    hello."""

    def __init__(self, helper, loop=None):
        self.own_loop = loop is None
        self.loop = asyncio.new_event_loop() if self.own_loop else loop

        async def connect():
            return await helper.connect()
        self.ws = self.loop.run_until_complete(asyncio.wait_for(connect(), TIMEOUT))
        self.hello = json.loads(self.loop.run_until_complete(asyncio.wait_for(self.ws.recv(), TIMEOUT)))
        assert self.hello["type"] == "hello", self.hello

    def send(self, *messages):
        for m in messages:
            self.loop.run_until_complete(self.ws.send(json.dumps(m)))

    def close(self):
        try:
            self.loop.run_until_complete(self.ws.close())
        except websockets.exceptions.ConnectionClosed:
            pass  # the helper has gone first
        finally:
            if self.own_loop:
                self.loop.close()


def socket_of_user(uid, port):
    """A TCP connection to 127.0.0.1:`port` whose socket belongs to `uid`
    (the kernel records the effective user that creates a socket as its
    owner): for a test run as root talking to a helper run as another user."""
    os.seteuid(uid)
    try:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    finally:
        os.seteuid(0)
    try:
        sock.connect(("127.0.0.1", port))
    except OSError:
        sock.close()
        raise
    return sock


def children_of(pid):
    """The processes whose parent is `pid`, as (pid, state letter) pairs, read
    from /proc."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: split after the last ")".
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[1] == str(pid):
            out.append((int(entry), fields[0]))
    return out


def is_listening(port):
    """True when a socket listens on 127.0.0.1:`port`, read from /proc/net/tcp
    so that the helper sees no probing connection."""
    local = "0100007F:%04X" % port
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == local and fields[3] == "0A":  # LISTEN
                return True
    return False


def wait_listening(port, timeout=TIMEOUT):
    """Waits until a socket listens on 127.0.0.1:`port`. (The banner is logged
    just before the socket is bound.)"""
    deadline = time.monotonic() + timeout
    while not is_listening(port):
        if time.monotonic() > deadline:
            raise AssertionError("nothing listens on 127.0.0.1:%d" % port)
        time.sleep(0.02)
