"""Browser origins approved by the person at the desktop (no allow-list
configured), against a fake notification service on a private bus
(tests/fake_notifications.py), which answers on command and shows what the
real daemons cannot be made to show on demand: Allow, Deny, a notification
closed, no answer in time, one question for two handshakes from one origin,
the approvals file, a refused origin not asked again, no service at all, a
service that leaves while asking, and answers sent by other programs. The
real daemons (mako, dunst) are in test_consent_daemons.py. Needs dbus-daemon
and python3-gi; a missing one fails the test with its name."""
import os
import re
import select
import stat
import time
import unittest

import private_bus
import helperlib
from helperlib import HelperTestCase, wait_listening
from private_bus import FAKE_NOTIFICATIONS, PrivateBus
from test_session import HELLO, RawClient, handshake

ORIGIN = "https://remote.example.com"
QUESTION = ORIGIN + " wants to control this computer's pointer and keyboard"
APPROVED = "Origin approved by the user: "
NULL_NEEDS_LIST = ("The origin null (a page opened from a file or a sandboxed frame) is never approved by a "
                   "question: list null in allowed_origins to let such pages connect")
REFUSED = "WebSocket upgrade failed: origin not approved by the user: "
NO_SERVICE = ("WARNING: cannot ask the user about browser origins (no notification service); "
              "set allowed_origins")
UNLOADABLE = ("WARNING: browser origins: cannot show questions: sd-bus unavailable: libsystemd.so.0: "
              "symbol sd_bus_add_match not found")
NOTIFY = re.compile(r"Notify (\d+) app=(.*) summary=(.*) body=(.*) actions=(.*) urgency=(.*) expire=(.*)")


class ConsentCase(HelperTestCase):
    def setUp(self):
        super().setUp()
        private_bus.require()
        self.bus = PrivateBus(self.tmp)
        self.addCleanup(self.bus.close)
        self.state = os.path.join(self.tmp, "state")
        self.approvals = os.path.join(self.state, "orvanta", "approved-origins")
        self.clients = []
        self.addCleanup(lambda: [c.sock.close() for c in self.clients])

    def helper(self, env=None):
        full = {"DBUS_SESSION_BUS_ADDRESS": self.bus.address, "XDG_STATE_HOME": self.state}
        full.update(env or {})
        h = self.start(["--auto-exit=false"], env=full)
        wait_listening(h.port)
        return h

    def knock(self, h, origin=ORIGIN):
        """A handshake from `origin` (None: without an Origin header)."""
        c = RawClient(h.port, request=handshake(headers={"Origin": origin}))
        self.clients.append(c)
        return c

    def assert_held(self, *clients):
        for c in clients:
            ready, _, _ = select.select([c.sock], [], [], 0)
            self.assertEqual(ready, [], "the handshake was answered before the user did")

    def assert_upgraded(self, c):
        self.assertEqual(c.read_answer()[0], "HTTP/1.1 101 Switching Protocols")
        self.assertEqual(c.recv_data(), HELLO)

    def assert_refused(self, c):
        line, headers, body = c.read_answer()
        self.assertEqual(line, "HTTP/1.1 403 Forbidden")
        self.assertEqual(body, b"Forbidden")

    def notified(self, service, body=QUESTION):
        """Waits for the question and returns its notification id."""
        m = service.wait_line(NOTIFY.pattern)
        self.assertEqual(m.group(2, 3, 4, 5, 6, 7), ("Orvanta Helper", "Remote control of this computer", body,
                                                     "allow,Allow,deny,Deny", "2", "0"))
        return m.group(1)

    def command(self, service, text):
        service.command(text)
        service.wait_line("sent")

    def notify_count(self, service):
        return sum(1 for line in service.lines if NOTIFY.fullmatch(line))


class AnswerTest(ConsentCase):
    def test_allow_answers_every_waiting_handshake_and_is_kept(self):
        service = self.bus.start_service(FAKE_NOTIFICATIONS)
        h = self.helper()
        self.assertIn("No allowed origins configured: the user at the desktop approves each browser origin "
                      "(approvals kept in %s)" % self.approvals, h.messages())
        first = self.knock(h)
        nid = self.notified(service)
        second = self.knock(h)
        # While they wait, other connections are served.
        self.assert_upgraded(self.knock(h, None))
        self.assert_held(first, second)

        self.command(service, "invoke %s allow" % nid)
        self.assert_upgraded(first)
        self.assert_upgraded(second)
        # Neither daemon withdraws it after an action: the helper does.
        service.wait_line("CloseNotification " + nid)
        msgs = h.wait_log("Browser origin: " + ORIGIN, count=2)
        self.assertEqual(msgs.count(APPROVED + ORIGIN), 1)
        self.assertEqual(self.notify_count(service), 1)

        with open(self.approvals) as f:
            self.assertEqual(f.read(), ORIGIN + "\n")
        self.assertEqual(stat.S_IMODE(os.stat(self.approvals).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(self.approvals)).st_mode), 0o700)

        # Served at once from now on, in this run and the next.
        self.assert_upgraded(self.knock(h))
        h.stop()
        again = self.helper()
        self.assert_upgraded(self.knock(again))
        self.assertEqual(self.notify_count(service), 1)

        # Deleting the line revokes the approval.
        open(self.approvals, "w").close()
        self.knock(again)
        self.notified(service)

    def test_refusals_are_final_for_the_run(self):
        cases = [("deny", "invoke %s deny", True), ("closed", "dismiss %s", False), ("timeout", None, True)]
        for name, answer, withdrawn in cases:
            with self.subTest(name):
                service = self.bus.start_service(FAKE_NOTIFICATIONS)
                self.addCleanup(service.stop)
                h = self.helper({"ORVANTA_TEST_CONSENT_TIMEOUT_MS": "1500"} if answer is None else None)
                c = self.knock(h)
                nid = self.notified(service)
                if answer:
                    self.command(service, answer % nid)
                self.assert_refused(c)
                if withdrawn:
                    service.wait_line("CloseNotification " + nid)
                h.wait_log(REFUSED + ORIGIN)
                # A page that retries is refused at once, never asked again.
                self.assert_refused(self.knock(h))
                h.wait_log(REFUSED + ORIGIN, count=2)
                self.assertEqual(self.notify_count(service), 1)
                self.assertNotIn(APPROVED + ORIGIN, h.messages())
                self.assertFalse(os.path.exists(self.approvals))
                h.stop()
                service.stop()

    def test_null_is_never_asked(self):
        # "null" is every file and every sandboxed frame of every site: no
        # question and no line of the approvals file admits it.
        service = self.bus.start_service(FAKE_NOTIFICATIONS)
        os.makedirs(os.path.dirname(self.approvals), mode=0o700)
        with open(self.approvals, "w") as f:
            f.write("null\n")
        os.chmod(self.approvals, 0o600)
        h = self.helper()
        for count in (1, 2):
            self.assert_refused(self.knock(h, "null"))
            msgs = h.wait_log(REFUSED + "null", count=count)
        self.assertEqual(msgs.count(NULL_NEEDS_LIST), 1)
        # The page the helper serves itself is asked about neither.
        self.assert_upgraded(self.knock(h, "http://127.0.0.1:%d" % h.port))
        self.command(service, "noop")  # answered after any line before it
        self.assertEqual(self.notify_count(service), 0)


class NoServiceTest(ConsentCase):
    def test_nobody_to_ask(self):
        cases = [("no service on the bus", None, {}),
                 ("no session bus", None, {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": None}),
                 ("a service without actions", ["--no-actions"], {}),
                 ("a service, but libsystemd cannot be loaded", [], {"LD_LIBRARY_PATH": helperlib.STUB_SYSTEMD_DIR})]
        if not os.path.exists(os.path.join(helperlib.STUB_SYSTEMD_DIR, "libsystemd.so.0")):
            self.fail("missing: %s/libsystemd.so.0 (built with the tests)" % helperlib.STUB_SYSTEMD_DIR)
        for name, service_args, env in cases:
            with self.subTest(name):
                service = (self.bus.start_service(FAKE_NOTIFICATIONS, *service_args)
                           if service_args is not None else None)
                if service:
                    self.addCleanup(service.stop)
                h = self.helper(env)
                for _ in range(2):
                    self.assert_refused(self.knock(h))
                msgs = h.wait_log(REFUSED + ORIGIN, count=2)
                self.assertEqual(msgs.count(NO_SERVICE), 1)
                # Why, when it is that the bus cannot be spoken at all.
                self.assertEqual(msgs.count(UNLOADABLE), 1 if "LD_LIBRARY_PATH" in env else 0)
                # Clients that are not browsers are still served.
                self.assert_upgraded(self.knock(h, None))
                if service:
                    self.assertEqual(self.notify_count(service), 0)
                    service.stop()
                h.stop()

    def test_service_that_leaves_while_asking(self):
        # A daemon that dies sends nothing: the helper sees it leave the bus.
        service = self.bus.start_service(FAKE_NOTIFICATIONS)
        h = self.helper()
        c = self.knock(h)
        self.notified(service)
        service.command("exit")
        service.wait_line("exit")
        self.assert_refused(c)
        h.wait_log(NO_SERVICE)
        # Not a refusal by the user: a new daemon asks again, and its ids
        # start again from 1.
        service = self.bus.start_service(FAKE_NOTIFICATIONS)
        c = self.knock(h)
        nid = self.notified(service)
        self.assertEqual(nid, "1")
        self.command(service, "invoke %s allow" % nid)
        self.assert_upgraded(c)

    def test_answers_from_other_programs_are_ignored(self):
        # mako sends its signals to everyone; any program on the bus may send
        # one that looks the same. Only the daemon that showed it answers.
        service = self.bus.start_service(FAKE_NOTIFICATIONS, "--broadcast", "--markup")
        h = self.helper()
        origin = "https://a&b.example"
        c = self.knock(h, origin)
        nid = self.notified(service, "https://a&amp;b.example wants to control this computer's pointer and keyboard")
        self.command(service, "forge %s allow" % nid)
        self.command(service, "dismiss %s" % nid)
        self.assert_refused(c)
        h.wait_log(REFUSED + origin)
        self.assertNotIn(APPROVED + origin, h.messages())


class ExitTest(ConsentCase):
    def test_a_question_holds_off_the_pending_exit(self):
        service = self.bus.start_service(FAKE_NOTIFICATIONS)
        h = self.start(["--exit-delay=3"], env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address,
                                                "XDG_STATE_HOME": self.state})
        wait_listening(h.port)
        session = self.knock(h, None)
        self.assert_upgraded(session)
        session.sock.close()
        h.wait_log("Browser disconnected \u2014 exiting in 3s (waiting for reconnect)")
        asking = self.knock(h)
        nid = self.notified(service)
        # The grace period passes while the user decides: a period, waited
        # out on purpose.
        time.sleep(4)
        self.assertIsNone(h.proc.poll(), "the helper exited while the user was being asked")
        self.command(service, "invoke %s deny" % nid)
        self.assert_refused(asking)
        # Refused: the grace period starts again, and ends the helper.
        self.assertEqual(h.wait_exit(), 0)
        self.assertEqual(h.messages().count("Browser disconnected \u2014 exiting in 3s (waiting for reconnect)"), 2)


if __name__ == "__main__":
    unittest.main()
