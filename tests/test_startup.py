"""Start-up: the command line, the log and its banner, and failures to serve."""
import os
import re
import socket
import stat
import unittest

from helperlib import HelperTestCase, LOG_PREFIX

BANNER_TAIL = ["=== Orvanta Helper v1.0 ===", "Platform: linux/amd64"]
MICRO = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} ")
SECONDS = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [^.]")


class BannerTest(HelperTestCase):
    def banner(self, msgs):
        start = msgs.index("=== Orvanta Helper v1.0 ===")
        return msgs[start:start + 5]

    def test_defaults(self):
        h = self.start(add_port=False)
        msgs = h.messages()
        self.assertEqual(self.banner(msgs), BANNER_TAIL + [
            "Auto-exit: enabled (delay: 10s)",
            "Listening on 127.0.0.1:9877",
            "Waiting for browser connection..."])
        # The configuration is resolved and the input handler initialised before the banner.
        config = [i for i, m in enumerate(msgs) if m.startswith("[CONFIG] ")]
        self.assertEqual(len(config), 1)
        self.assertLess(config[0], msgs.index("=== Orvanta Helper v1.0 ==="))
        warn = msgs.index("WARNING: Input handler init failed: no input injection backend available")
        self.assertEqual(msgs[warn + 1], "Mouse/keyboard injection may not work.")
        self.assertLess(warn, msgs.index("=== Orvanta Helper v1.0 ==="))
        for line in h.log_bytes().split(b"\n")[:-1]:
            self.assertRegex(line, MICRO)

    def test_auto_exit_lines(self):
        cases = [
            (["--auto-exit=false"], "Auto-exit: disabled (helper will keep running)"),
            (["--exit-delay=-5"], "Auto-exit: enabled (delay: -5s)"),
            (["--exit-delay", "0"], "Auto-exit: enabled (delay: 0s)"),
            # A boolean does not take the next argument: "false" ends the options.
            (["--auto-exit", "false", "--exit-delay=3"], "Auto-exit: enabled (delay: 10s)"),
            (["stray", "--auto-exit=false"], "Auto-exit: enabled (delay: 10s)"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                h = self.start(args=args)
                self.assertIn(line, h.messages())
                h.stop()


class CommandLineTest(HelperTestCase):
    def test_help_exits_zero_with_usage_only(self):
        for flag in ["-h", "-help", "--help"]:
            with self.subTest(flag=flag):
                h = self.start(args=[flag], wait=False)
                self.assertEqual(h.wait_exit(), 0)
                err = h.log_bytes().decode()
                self.assertTrue(err.startswith("Usage of %s:\n  -allowed-origins string\n" % h.binary), err)
                self.assertIn("  -port int\n    \tWebSocket server port (localhost only) (default 9877)\n", err)
                self.assertEqual(open(h.stdout_path, "rb").read(), b"")

    def test_malformed_exits_two_before_logging(self):
        cases = [
            (["--port=abc"], 'invalid value "abc" for flag -port: parse error'),
            (["--bogus"], "flag provided but not defined: -bogus"),
            (["--log"], "flag needs an argument: -log"),
        ]
        for args, first in cases:
            with self.subTest(args=args):
                h = self.start(args=args, wait=False, add_port=False)
                self.assertEqual(h.wait_exit(), 2)
                lines = h.log_bytes().decode().split("\n")
                self.assertEqual(lines[0], first)
                self.assertTrue(lines[1].startswith("Usage of "))
                self.assertFalse(any(LOG_PREFIX.match(l.encode()) for l in lines))


class LogFileTest(HelperTestCase):
    def test_created_with_0644_and_nothing_on_stderr(self):
        path = os.path.join(self.tmp, "helper.log")
        h = self.start(args=["--log=" + path], umask=0, wait=False)
        h.log_path = path  # read the log from the file
        h.wait_ready()
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o644)
        self.assertEqual(open(h.stdout_path, "rb").read(), b"")
        with open(os.path.join(h.tmp, "stderr.log"), "rb") as f:
            self.assertEqual(f.read(), b"")

    def test_appends_to_existing_file(self):
        path = os.path.join(self.tmp, "helper.log")
        with open(path, "wb") as f:
            f.write(b"earlier line\n")
        h = self.start(args=["--log", path], wait=False)
        h.log_path = path
        h.wait_ready()
        self.assertTrue(open(path, "rb").read().startswith(b"earlier line\n2"))

    def test_missing_directory_exits_one(self):
        path = os.path.join(self.tmp, "missing", "helper.log")
        h = self.start(args=["--log=" + path], wait=False)
        self.assertEqual(h.wait_exit(), 1)
        lines = h.log_bytes().split(b"\n")[:-1]
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], SECONDS)
        self.assertTrue(LOG_PREFIX.sub(b"", lines[0]).startswith(b"Cannot open log file: "), lines[0])
        self.assertIn(path.encode(), lines[0])


class ServeFailureTest(HelperTestCase):
    def test_bad_ports_log_banner_then_fail(self):
        for port in ["70000", "-1"]:
            with self.subTest(port=port):
                h = self.start(args=["--port=" + port], wait=False, add_port=False)
                self.assertEqual(h.wait_exit(), 1)
                msgs = h.messages()
                i = msgs.index("Listening on 127.0.0.1:" + port)
                self.assertEqual(msgs[i + 1], "Waiting for browser connection...")
                self.assertTrue(msgs[i + 2].startswith("Server failed: "), msgs)

    def test_port_in_use(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen()
            port = s.getsockname()[1]
            h = self.start(args=["--port=%d" % port], wait=False, add_port=False)
            self.assertEqual(h.wait_exit(), 1)
            self.assertTrue(h.messages()[-1].startswith("Server failed: "), h.messages())


if __name__ == "__main__":
    unittest.main()
