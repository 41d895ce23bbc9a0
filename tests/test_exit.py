"""How the helper ends: SIGINT, SIGTERM and SIGHUP at once, with or without a
browser session, and the reconnect grace period after the last session ends
(expiry, a reconnect cancelling it, a session still open keeping the helper,
auto-exit off, and zero, negative and huge delays). A standard error that
nobody reads, or that was closed, neither keeps the helper alive nor ends it.
"""
import asyncio
import datetime
import os
import re
import signal
import socket
import subprocess
import time
import unittest

import websockets

from helperlib import BIN, free_port, wait_listening, TIMEOUT, HelperTestCase, run

DASH = "\u2014"
SHUTDOWN = "Shutting down (signal received)..."
NO_RECONNECT = "No reconnect %s shutting down" % DASH
LOG_TIME = re.compile(rb"^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6}) (.*)$")




def scheduled(delay_text):
    return "Browser disconnected %s exiting in %s (waiting for reconnect)" % (DASH, delay_text)


def line_times(helper, message):
    """The local times at which `message` was logged, as datetimes."""
    out = []
    for line in helper.log_bytes().split(b"\n"):
        m = LOG_TIME.match(line)
        if m and m.group(2).decode("utf-8", "replace") == message:
            out.append(datetime.datetime.strptime(m.group(1).decode(), "%Y/%m/%d %H:%M:%S.%f"))
    return out


class ListeningTestCase(HelperTestCase):
    def start(self, *args, **kwargs):
        helper = super().start(*args, **kwargs)
        wait_listening(helper.port)
        return helper


class SignalTest(ListeningTestCase):
    def check_signal_exit(self, helper, sig):
        before = len(helper.messages())
        helper.proc.send_signal(sig)
        self.assertEqual(helper.wait_exit(), 0)
        msgs = helper.messages()
        # One line and the end: no session clean-up runs.
        self.assertEqual(msgs[-1], SHUTDOWN)
        self.assertEqual(msgs.count(SHUTDOWN), 1)
        self.assertFalse([m for m in msgs[before:] if m.startswith("Browser disconnected")], msgs)

    def test_signals_while_idle(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig=sig):
                self.check_signal_exit(self.start(), sig)

    def test_signals_while_a_session_is_open(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig=sig):
                h = self.start()

                async def session():
                    async with h.connect() as ws:
                        await ws.recv()  # the hello
                        # The session's own start-up lines end with the
                        # local-activity line; a signal sent before it could
                        # see that line logged after the shutdown line.
                        h.wait_log(re.compile(r"^Local activity detection: "))
                        await asyncio.get_running_loop().run_in_executor(
                            None, self.check_signal_exit, h, sig)
                        with self.assertRaises(Exception):
                            await ws.recv()
                run(session())

    def test_signal_while_an_exit_is_pending(self):
        h = self.start(args=["--exit-delay=600"])

        async def session():
            async with h.connect() as ws:
                await ws.recv()
        run(session())
        h.wait_log(scheduled("10m0s"))
        self.check_signal_exit(h, signal.SIGTERM)


class GracePeriodTest(ListeningTestCase):
    async def one_session(self, helper):
        async with helper.connect() as ws:
            await ws.recv()

    def test_exit_after_grace_period(self):
        h = self.start(args=["--exit-delay=1"])
        run(self.one_session(h))
        h.wait_log(scheduled("1s"))
        self.assertEqual(h.wait_exit(), 0)
        msgs = h.messages()
        self.assertEqual(msgs[-1], NO_RECONNECT)
        waited = line_times(h, NO_RECONNECT)[0] - line_times(h, scheduled("1s"))[0]
        self.assertGreaterEqual(waited.total_seconds(), 1.0)

    def test_default_delay_shown_as_10s(self):
        h = self.start()  # no exit options at all
        run(self.one_session(h))
        msgs = h.wait_log(scheduled("10s"))
        disconnected = [i for i, m in enumerate(msgs) if m.startswith("Browser disconnected: ")]
        self.assertTrue(disconnected and disconnected[0] < msgs.index(scheduled("10s")), msgs)
        h.proc.send_signal(signal.SIGTERM)
        self.assertEqual(h.wait_exit(), 0)

    def test_reconnect_cancels_the_exit(self):
        h = self.start(args=["--exit-delay=2"])
        run(self.one_session(h))
        h.wait_log(scheduled("2s"))

        async def stay_connected():
            async with h.connect() as ws:
                await ws.recv()
                # Outlast the grace period (a period, so a sleep): the helper
                # must stay up while this session is open.
                await asyncio.sleep(3)
                self.assertIsNone(h.proc.poll())
        run(stay_connected())
        self.assertEqual(h.messages().count(NO_RECONNECT), 0)
        self.assertEqual(h.messages().count("Browser connected"), 2)
        # The second disconnect arms a fresh timer, which then expires.
        self.assertEqual(h.wait_exit(), 0)
        self.assertEqual(h.messages()[-1], NO_RECONNECT)

    def test_one_of_two_sessions_ending_keeps_the_other_served(self):
        h = self.start(args=["--exit-delay=1"])

        async def two_sessions():
            async with h.connect() as staying:
                await staying.recv()
                async with h.connect() as leaving:
                    await leaving.recv()
                await asyncio.get_running_loop().run_in_executor(
                    None, h.wait_log, re.compile("^Browser disconnected: "))
                # Outlast the grace period (a period, so a sleep): the
                # session still open keeps the helper.
                await asyncio.sleep(2.5)
                self.assertIsNone(h.proc.poll())
                await asyncio.wait_for(await staying.ping(), TIMEOUT)
                self.assertNotIn(scheduled("1s"), h.messages())
        run(two_sessions())
        # The last session's end arms the timer, which then expires.
        self.assertEqual(h.wait_exit(), 0)
        msgs = h.messages()
        self.assertEqual(msgs.count(scheduled("1s")), 1)
        self.assertEqual(msgs[-1], NO_RECONNECT)

    def test_the_full_delay_starts_when_the_last_session_ends(self):
        h = self.start(args=["--exit-delay=2"])

        async def two_sessions():
            async with h.connect() as first:
                await first.recv()
                async with h.connect() as second:
                    await second.recv()
                await asyncio.get_running_loop().run_in_executor(
                    None, h.wait_log, re.compile("^Browser disconnected: "))
                await asyncio.sleep(1)  # part of what would be the grace period
        run(two_sessions())
        h.wait_log(scheduled("2s"))
        self.assertEqual(h.wait_exit(), 0)
        msgs = h.messages()
        self.assertEqual(msgs.count(scheduled("2s")), 1)
        self.assertEqual(msgs.count(NO_RECONNECT), 1)
        last_end = [i for i, m in enumerate(msgs) if m.startswith("Browser disconnected: ")][1]
        self.assertLess(last_end, msgs.index(scheduled("2s")), msgs)
        waited = line_times(h, NO_RECONNECT)[0] - line_times(h, scheduled("2s"))[0]
        self.assertGreaterEqual(waited.total_seconds(), 2.0)

    def test_auto_exit_off(self):
        h = self.start(args=["--auto-exit=false", "--exit-delay=0"])
        run(self.one_session(h))
        h.wait_log(re.compile("^Browser disconnected: "))
        time.sleep(1)  # a zero delay would have ended it by now
        self.assertIsNone(h.proc.poll())
        self.assertFalse([m for m in h.messages() if DASH in m], h.messages())
        h.proc.send_signal(signal.SIGINT)
        self.assertEqual(h.wait_exit(), 0)

    def test_zero_and_negative_delays_exit_at_once(self):
        for value, text in (("0", "0s"), ("-5", "-5s")):
            with self.subTest(delay=value):
                h = self.start(args=["--exit-delay=" + value])
                run(self.one_session(h))
                self.assertEqual(h.wait_exit(), 0)
                msgs = h.messages()
                self.assertIn(scheduled(text), msgs)
                self.assertEqual(msgs[-1], NO_RECONNECT)

    def test_delay_shown_as_minutes(self):
        h = self.start(args=["--exit-delay=90"])
        run(self.one_session(h))
        h.wait_log(scheduled("1m30s"))

    def test_huge_delay_is_clamped_not_wrapped(self):
        h = self.start(args=["--exit-delay=9223372036854775807"])
        run(self.one_session(h))
        h.wait_log(scheduled("2562047h47m16s"))
        time.sleep(1)  # a wrapped delay would be short or negative
        self.assertIsNone(h.proc.poll())



class UnreadStandardErrorTest(HelperTestCase):
    """The helper with its standard error on a pipe whose reading end this
    test holds (and does not read, or closes)."""

    def start_on_pipe(self, args=("--auto-exit=false",)):
        read_fd, write_fd = os.pipe()
        port = free_port()
        env = {"HOME": self.tmp, "PATH": self.tools.dir}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        proc = subprocess.Popen([BIN, "--port=%d" % port] + list(args), env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=write_fd, cwd=self.tmp)
        os.close(write_fd)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        wait_listening(port)
        return proc, port, read_fd

    def thread_waits_on_pipe(self, pid):
        """True when a thread of `pid` sleeps in a write to a full pipe (the
        kernel names where a sleeping thread waits)."""
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/wchan" % (pid, tid)) as f:
                    if "pipe_write" in f.read():
                        return True
            except OSError:
                pass
        return False

    def test_signal_ends_the_helper_while_the_log_is_stuck(self):
        proc, port, read_fd = self.start_on_pipe()
        self.addCleanup(os.close, read_fd)

        async def flood():
            async with websockets.connect("ws://127.0.0.1:%d/" % port, compression=None,
                                          ping_interval=None) as ws:
                await ws.recv()
                line = '{"type":"control","action":"%s"}' % ("x" * 1000)
                # Log lines until the pipe is full and the log's writer is
                # stuck writing one.
                deadline = time.monotonic() + TIMEOUT
                while not self.thread_waits_on_pipe(proc.pid):
                    self.assertLess(time.monotonic(), deadline, "the log never filled the pipe")
                    await ws.send(line)
                    await asyncio.sleep(0.005)
                proc.send_signal(signal.SIGTERM)
                # Before, the signal path waited for the log forever; the
                # limit is generous for a loaded machine.
                self.assertEqual(await asyncio.get_running_loop().run_in_executor(
                    None, lambda: proc.wait(timeout=5)), 0)
        run(flood())

    def test_grace_period_ends_the_helper_while_the_log_is_stuck(self):
        # The exit is armed while the log still takes lines; then refused
        # handshakes (which leave a pending exit alone) fill the pipe.
        proc, port, read_fd = self.start_on_pipe(
            ["--exit-delay=8", "--allowed-origins=https://a.example"])
        self.addCleanup(os.close, read_fd)

        async def one_session():
            async with websockets.connect("ws://127.0.0.1:%d/" % port, compression=None,
                                          ping_interval=None) as ws:
                await ws.recv()
        run(one_session())
        refused = ("GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Origin: https://%s.example\r\n\r\n" % ("x" * 1000)).encode()
        deadline = time.monotonic() + TIMEOUT
        while not self.thread_waits_on_pipe(proc.pid):
            self.assertIsNone(proc.poll(), "the helper ended before its log was stuck")
            self.assertLess(time.monotonic(), deadline, "the log never filled the pipe")
            with socket.create_connection(("127.0.0.1", port)) as c:
                c.sendall(refused)
        # Before, the expiry waited for the log forever.
        self.assertEqual(proc.wait(timeout=TIMEOUT), 0)

    def test_closed_standard_error_does_not_end_the_helper(self):
        proc, port, read_fd = self.start_on_pipe()
        os.close(read_fd)

        async def sessions():
            for _ in range(2):
                # "Browser connected" is logged before the hello: a write to
                # the closed pipe that killed the helper would lose the hello.
                async with websockets.connect("ws://127.0.0.1:%d/" % port, compression=None,
                                              ping_interval=None) as ws:
                    self.assertIn("hello", await ws.recv())
                    await ws.send('{"type":"control","action":"still here"}')
        run(sessions())
        self.assertIsNone(proc.poll())
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=TIMEOUT), 0)


if __name__ == "__main__":
    unittest.main()
