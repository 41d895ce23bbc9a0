"""Where the server key and the origin allow-list come from: the command line,
the environment, helper.conf beside the executable (found through
/proc/self/exe, so a copy of the binary in a temporary directory gets its own
file) and /etc/orvanta/helper.conf; which "[CONFIG] " lines say so; and that the
key itself never reaches the log.
"""
import json
import os
import shutil
import unittest

import helperlib
from helperlib import wait_listening, HelperTestCase, run

SYSTEM_FILE = "/etc/orvanta/helper.conf"
NO_CONFIG = "[CONFIG] No configuration found (server key verification disabled)"




class ConfigTest(HelperTestCase):
    def setUp(self):
        super().setUp()
        # A private copy of the binary: its directory is where helper.conf is
        # looked for first.
        self.exe_dir = os.path.join(self.tmp, "exe")
        os.makedirs(self.exe_dir)
        self.exe = os.path.join(self.exe_dir, "orvanta-helper")
        shutil.copy2(helperlib.BIN, self.exe)
        self.beside = os.path.join(self.exe_dir, "helper.conf")

    def write_beside(self, content):
        with open(self.beside, "w") as f:
            f.write(content)

    def start_copy(self, args=(), env=None, binary=None):
        return self.start(args=args, env=env, binary=binary or self.exe)

    def config_lines(self, helper):
        return [m for m in helper.messages() if m.startswith("[CONFIG] ")]

    def hello(self, helper):
        wait_listening(helper.port)

        async def first_message():
            async with helper.connect() as ws:
                return json.loads(await ws.recv())
        return run(first_message())

    def assert_key(self, helper, key):
        """The key the browser is given in the hello (None: no serverKey)."""
        self.assertEqual(self.hello(helper).get("serverKey"), key)

    def assert_key_not_logged(self, helper, key):
        self.assertNotIn(key.encode(), helper.log_bytes())

    def test_option_wins_over_environment_and_file(self):
        self.write_beside("server_key=key-from-file\n")
        h = self.start_copy(args=["--server-key=key-from-option"],
                            env={"ORVANTA_SERVER_KEY": "key-from-env"})
        self.assertEqual(self.config_lines(h), ["[CONFIG] Server key from command line"])
        self.assert_key(h, "key-from-option")
        self.assert_key_not_logged(h, "key-from")

    def test_environment_wins_over_file(self):
        self.write_beside("server_key=key-from-file\n")
        h = self.start_copy(env={"ORVANTA_SERVER_KEY": "key-from-env"})
        self.assertEqual(self.config_lines(h), ["[CONFIG] Server key from environment variable"])
        self.assert_key(h, "key-from-env")
        self.assert_key_not_logged(h, "key-from")

    def test_file_beside_executable_found_through_symlink(self):
        # Started through a link in another directory: the file beside the
        # real binary counts, named by its normalised path.
        self.write_beside('{"Server_Key": "key-<from>-json"}\n')
        link_dir = os.path.join(self.tmp, "links")
        os.makedirs(link_dir)
        with open(os.path.join(link_dir, "helper.conf"), "w") as f:
            f.write("server_key=wrong-file\n")
        link = os.path.join(link_dir, "orvanta-helper")
        os.symlink(os.path.join(self.exe_dir, ".", "..", "exe", "orvanta-helper"), link)
        h = self.start_copy(env={"ORVANTA_SERVER_KEY": ""}, binary=link)
        self.assertEqual(self.config_lines(h), ["[CONFIG] Loaded from " + self.beside])
        self.assert_key(h, "key-<from>-json")
        self.assert_key_not_logged(h, "key-<from>")

    def test_empty_file_beside_gives_no_key(self):
        self.write_beside("# only a note\n\n")
        h = self.start_copy()
        self.assertEqual(self.config_lines(h), ["[CONFIG] Loaded from " + self.beside])
        self.assert_key(h, None)

    def test_line_form_edge_cases_reach_the_hello(self):
        self.write_beside('{\r\nserver_key = "quoted" # note\r\nserver_key=a=b\r\n}\r\n')
        h = self.start_copy()
        self.assert_key(h, "a=b")

    @unittest.skipIf(os.path.exists(SYSTEM_FILE), SYSTEM_FILE + " exists on this host")
    def test_nothing_configured(self):
        h = self.start_copy()
        self.assertEqual(self.config_lines(h), [NO_CONFIG])
        self.assert_key(h, None)

    @unittest.skipIf(os.path.exists(SYSTEM_FILE), SYSTEM_FILE + " exists on this host")
    def test_unreadable_file_beside_is_passed_over(self):
        os.makedirs(self.beside)  # a directory cannot be read as a file
        h = self.start_copy()
        self.assertEqual(self.config_lines(h), [NO_CONFIG])

    @unittest.skipIf(os.path.exists(SYSTEM_FILE), SYSTEM_FILE + " exists on this host")
    def test_files_that_cannot_be_used_are_named_with_the_reason(self):
        def write(content):
            return lambda: self.write_beside(content)

        def unreadable():
            # Root reads any file: the helper runs as nobody, for whom the
            # file's mode refuses reading.
            self.write_beside("server_key=k\n")
            os.chmod(self.beside, 0o600)
            for d in (self.tmp, self.exe_dir):
                os.chmod(d, 0o755)
            wrapper = os.path.join(self.exe_dir, "as-nobody")
            with open(wrapper, "w") as f:
                f.write('#!/bin/sh\nexec "%s" --reuid=65534 --regid=65534 --clear-groups "%s" "$@"\n' %
                        (shutil.which("setpriv"), self.exe))
            os.chmod(wrapper, 0o755)
            return wrapper

        cases = (
            ("trailing comma", write('{\n  "server_key": "k",\n}\n'), "not valid JSON: line 3, column 1: syntax error"),
            ("a number for the key", write('{"server_key": 42, "allowed_origins": "https://a.example"}'),
             "not valid JSON: line 1, column 18: server_key is a number, not a text"),
            ("a list for the key", write('{"server_key": ["k"]}'),
             "not valid JSON: line 1, column 16: server_key is a list, not a text"),
            ("deep nesting", write('{"a": %s%s}' % ("[" * 20000, "]" * 20000)),
             "not valid JSON: line 1, column 10006: too deep"),
            ("a FIFO", lambda: os.mkfifo(self.beside), "a FIFO, not a regular file"),
            ("/dev/zero", lambda: os.symlink("/dev/zero", self.beside), "a character device, not a regular file"),
            ("2 MiB", write("server_key=k\n" + "#" * (2 << 20)), "longer than 1048576 bytes"),
            ("a folder", lambda: os.makedirs(self.beside), "a directory, not a regular file"),
            ("a symlink loop", lambda: os.symlink(self.beside, self.beside),
             "open %s: Too many levels of symbolic links" % self.beside),
            ("unreadable", unreadable, "open %s: Permission denied" % self.beside),
        )
        helperlib.require_programs(["setpriv"], os.environ.get("PATH", os.defpath))
        for name, make, reason in cases:
            with self.subTest(name):
                if os.path.lexists(self.beside):
                    if os.path.isdir(self.beside) and not os.path.islink(self.beside):
                        os.rmdir(self.beside)
                    else:
                        os.unlink(self.beside)
                binary = make()
                h = self.start_copy(binary=binary)
                warning = "WARNING: configuration file not used: " + (
                    reason if reason.startswith("open ") else self.beside + ": " + reason)
                msgs = h.messages()
                self.assertIn(warning, msgs)
                self.assertEqual(self.config_lines(h), [NO_CONFIG])
                self.assertLess(msgs.index(warning), msgs.index(NO_CONFIG))
                if binary is None:  # a helper run as nobody takes no client of root's
                    self.assert_key(h, None)

    def test_origins_from_file_when_key_came_from_command_line(self):
        self.write_beside("allowed_origins = https://good.example, null\n")
        h = self.start_copy(args=["--server-key=k"])
        self.assertEqual(self.config_lines(h), [
            "[CONFIG] Server key from command line",
            "[CONFIG] Allowed origins from " + self.beside,
        ])
        self.assertFalse([m for m in h.messages() if "allowed origins configured" in m], h.messages())

        wait_listening(h.port)

        async def handshakes():
            async with h.connect(origin="https://good.example") as ws:
                await ws.recv()
            with self.assertRaises(Exception) as refused:
                async with h.connect(origin="https://evil.example"):
                    pass
            return refused.exception
        refused = run(handshakes())
        self.assertIn("403", str(refused))

    def test_origins_option_then_environment_then_file(self):
        self.write_beside("allowed_origins=https://file.example\n")
        env = {"ORVANTA_ALLOWED_ORIGINS": "https://env.example"}
        h = self.start_copy(args=["--allowed-origins=https://option.example"], env=env)
        self.assertIn("[CONFIG] Allowed origins from command line", self.config_lines(h))
        h = self.start_copy(env=env)
        self.assertIn("[CONFIG] Allowed origins from environment variable", self.config_lines(h))

    def test_origins_list_in_json_costs_nothing_else(self):
        # A list is the natural mistake: it is ignored with a warning, and the
        # key and the line about a missing allow-list (the user is asked) stay.
        self.write_beside('{"server_key": "k\\ud800", "allowed_origins": ["https://a.example"]}')
        h = self.start_copy()
        self.assert_key(h, "k\ufffd")
        msgs = h.messages()
        ignored = "WARNING: allowed_origins in %s is not a text; ignored" % self.beside
        unset = [m for m in msgs if m.startswith(
            "No allowed origins configured: the user at the desktop approves each browser origin")]
        self.assertIn(ignored, msgs)
        self.assertEqual(len(unset), 1, msgs)
        self.assertLess(msgs.index(ignored), msgs.index(unset[0]))
        self.assertIn("[CONFIG] Loaded from " + self.beside, self.config_lines(h))


if __name__ == "__main__":
    unittest.main()
