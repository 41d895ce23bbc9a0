"""The log never holds the service: with standard error on a pipe that nobody
reads, pages are still greeted, the grace period still ends the helper, and
the lines that did not fit are counted in a note once the pipe is read again.
A log file on a full disk loses lines whole, never in part, and counts them
in the same way once the disk takes lines again. Started with its standard
descriptors closed, the helper keeps them for the null device and serves."""
import asyncio
import errno
import fcntl
import os
import re
import select
import subprocess
import time
import unittest

import websockets

from helperlib import BIN, LOG_PREFIX, TIMEOUT, HelperTestCase, free_port, run, wait_listening
from helperlib import wait_for as helperlib_wait_for

# Far more control lines than the log's queue holds (4,096 lines).
FLOOD = 10000
NOTE = re.compile(r"^NOTE: (\d+) log lines dropped \(the log was not being read\)$")


def control(action):
    return '{"type":"control","action":"%s"}' % action


class UnreadLogTest(HelperTestCase):
    """The helper with its standard error on a one-page pipe that the test
    reads only when it says so."""

    def start_on_pipe(self, args):
        read_fd, write_fd = os.pipe()
        fcntl.fcntl(write_fd, fcntl.F_SETPIPE_SZ, 4096)
        self.addCleanup(os.close, read_fd)
        self.port = free_port()
        env = {"HOME": self.tmp, "PATH": self.tools.dir}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        self.proc = subprocess.Popen([BIN, "--port=%d" % self.port] + list(args), env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=write_fd, cwd=self.tmp)
        os.close(write_fd)
        self.addCleanup(lambda: self.proc.poll() is None and (self.proc.kill(), self.proc.wait()))
        self.read_fd = read_fd
        self.text = b""
        self.assertTrue(self.read_until("Waiting for browser connection..."), self.text)
        wait_listening(self.port)

    def messages(self):
        return [LOG_PREFIX.sub(b"", l).decode("utf-8", "replace") for l in self.text.split(b"\n")[:-1]]

    def read_until(self, message, timeout=TIMEOUT):
        """Reads the pipe until `message` has been logged or `timeout` has
        passed; true when it was logged."""
        deadline = time.monotonic() + timeout
        while message not in self.messages():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            if select.select([self.read_fd], [], [], min(left, 0.05))[0]:
                chunk = os.read(self.read_fd, 65536)
                self.assertTrue(chunk, "the log ended before %r" % message)
                self.text += chunk
        return True

    def writer_waits_on_pipe(self):
        """True when a thread of the helper sleeps in a write to a full pipe."""
        for tid in os.listdir("/proc/%d/task" % self.proc.pid):
            try:
                with open("/proc/%d/task/%s/wchan" % (self.proc.pid, tid)) as f:
                    if "pipe_write" in f.read():
                        return True
            except OSError:
                pass
        return False

    def connect(self):
        return websockets.connect("ws://127.0.0.1:%d/" % self.port, compression=None, ping_interval=None)

    async def flood(self, ws):
        """Sends FLOOD control messages, numbered from 0, and waits until the
        session has handled them: it reads the ping after them only then."""
        for i in range(FLOOD):
            await ws.send(control(i))
        pong = await ws.ping()
        await asyncio.wait_for(pong, TIMEOUT)
        self.assertTrue(self.writer_waits_on_pipe(), "the log never filled the pipe")

    def test_pages_and_the_grace_period_go_on_while_the_log_is_full(self):
        self.start_on_pipe(["--exit-delay=1"])

        async def go():
            async with self.connect() as flooding:
                await flooding.recv()
                await self.flood(flooding)
                started = time.monotonic()
                async with self.connect() as page:
                    self.assertIn('"type":"hello"', await asyncio.wait_for(page.recv(), TIMEOUT))
                    self.assertLess(time.monotonic() - started, 1.0, "the hello came late")
            return time.monotonic()
        last_closed = run(go())
        self.assertEqual(self.proc.wait(timeout=TIMEOUT), 0)
        self.assertLess(time.monotonic() - last_closed, 3.0, "the grace period waited for the log")

    def test_the_note_counts_the_lines_that_did_not_fit(self):
        self.start_on_pipe(["--auto-exit=false"])

        async def go():
            async with self.connect() as ws:
                await ws.recv()
                await self.flood(ws)
                # Read again. A line sent while the queue is still full is
                # dropped too: send one after another until one is logged.
                for end in range(int(TIMEOUT / 0.5)):
                    await ws.send(control("end %d" % end))
                    if self.read_until("Control: end %d" % end, timeout=0.5):
                        return end
                self.fail("no line was logged after the pipe was read again")
        last = run(go())
        msgs = self.messages()
        lines = msgs[msgs.index("Browser connected") + 1:msgs.index("Control: end %d" % last) + 1]
        lines = [l for l in lines if not l.startswith(("System monitor:", "Local activity"))]
        # Each note stands where its lines are missing and counts them exactly:
        # the flood's lines are numbered 0 to FLOOD - 1, then the ends follow.
        expected, notes = 0, 0
        for line in lines:
            note = NOTE.match(line)
            if note:
                expected += int(note.group(1))
                notes += 1
            else:
                self.assertEqual(line, "Control: %d" % expected if expected < FLOOD
                                 else "Control: end %d" % (expected - FLOOD))
                expected += 1
        self.assertEqual(expected, FLOOD + last + 1)
        self.assertGreaterEqual(notes, 1)


class FullDiskTest(HelperTestCase):
    """The helper's log file on a 1 MiB tmpfs that the test fills (mounting
    it needs root)."""

    FULL_NOTE = re.compile(r"^NOTE: (\d+) log lines dropped "
                           r"\(the log could not be written: No space left on device\)$")

    def mount_small_disk(self):
        mount = os.path.join(self.tmp, "small")
        os.makedirs(mount)
        out = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount], capture_output=True)
        if out.returncode != 0:
            self.fail("cannot mount a 1 MiB tmpfs (the test needs root): %s" % out.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", "-l", mount])
        return mount

    @staticmethod
    def fill(path):
        """Writes to `path` until the disk takes nothing more."""
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            for size in (65536, 4096, 1):
                while True:
                    try:
                        os.write(fd, b"f" * size)
                    except OSError as e:
                        if e.errno != errno.ENOSPC:
                            raise
                        break
        finally:
            os.close(fd)

    def test_lines_a_full_disk_refuses_are_counted_and_none_is_torn(self):
        mount = self.mount_small_disk()
        log = os.path.join(mount, "helper.log")
        h = self.start(args=["--auto-exit=false", "--log=" + log], wait=False)
        wait_listening(h.port)
        filler = os.path.join(mount, "filler")

        def text():
            with open(log, "rb") as f:
                return f.read()

        def messages():
            return [LOG_PREFIX.sub(b"", l).decode("utf-8", "replace") for l in text().split(b"\n")[:-1]]

        # Every flood line is as long as the next one, so none fits where an
        # earlier one did not: what is lost is one run of lines.
        async def go():
            async with h.connect() as ws:
                await ws.recv()
                # The session's own lines are out before the disk fills.
                await asyncio.get_running_loop().run_in_executor(None, helperlib_wait_for, "the session's lines",
                                                                 lambda: [m for m in messages() if m.startswith(
                                                                     "Local activity detection: ")])
                self.fill(filler)
                for i in range(FLOOD // 5):
                    await ws.send(control("%05d" % i))
                # The log file has taken what its last page could hold.
                line = len("2026/12/18 10:00:00.000000 Control: 00000\n")
                room = lambda: os.statvfs(mount).f_bfree == 0 and -os.stat(log).st_size % 4096 < line
                await asyncio.get_running_loop().run_in_executor(None, helperlib_wait_for,
                                                                 "the log file to fill the disk", room)
                os.unlink(filler)
                for end in range(int(TIMEOUT / 0.5)):
                    await ws.send(control("end %d" % end))
                    deadline = time.monotonic() + 0.5
                    while time.monotonic() < deadline:
                        if "Control: end %d" % end in messages():
                            return end
                        await asyncio.sleep(0.02)
                self.fail("no line was logged after the disk had room again")
        last = run(go())
        # No line was written in part.
        for line in text().split(b"\n")[:-1]:
            self.assertRegex(line.decode(), r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \S", line)
        msgs = messages()
        lines = msgs[msgs.index("Browser connected") + 1:msgs.index("Control: end %d" % last) + 1]
        lines = [l for l in lines if not l.startswith(("System monitor:", "Local activity"))]
        expected, notes = 0, 0
        for line in lines:
            note = self.FULL_NOTE.match(line)
            if note:
                expected += int(note.group(1))
                notes += 1
            else:
                self.assertEqual(line, "Control: %05d" % expected if expected < FLOOD // 5
                                 else "Control: end %d" % (expected - FLOOD // 5))
                expected += 1
        self.assertEqual(expected, FLOOD // 5 + last + 1)
        self.assertEqual(notes, 1, lines)


class ClosedDescriptorsTest(HelperTestCase):
    def start_closed(self, closed):
        port = free_port()
        env = {"HOME": self.tmp, "PATH": self.tools.dir}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]

        def close_them():
            for fd in closed:
                os.close(fd)
        proc = subprocess.Popen([BIN, "--port=%d" % port, "--auto-exit=false"], env=env, cwd=self.tmp,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=close_them)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        wait_listening(port)
        return proc, port

    def test_closed_standard_descriptors_get_the_null_device(self):
        for closed in [(2,), (0, 1, 2)]:
            with self.subTest(closed=closed):
                proc, port = self.start_closed(closed)

                async def page():
                    async with websockets.connect("ws://127.0.0.1:%d/" % port, compression=None,
                                                  ping_interval=None) as ws:
                        self.assertIn('"type":"hello"', await ws.recv())
                        await ws.send(control("logged nowhere"))
                run(page())
                # The log and the listening socket stay off the standard three.
                for fd in range(3):
                    self.assertEqual(os.readlink("/proc/%d/fd/%d" % (proc.pid, fd)), "/dev/null")
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    unittest.main()
