"""Browser origins approved by the person at the desktop (no allow-list
configured), against a fake notification service on a private bus
(tests/fake_notifications.py), which answers on command and shows what the
real daemons cannot be made to show on demand: Allow, Deny, a notification
closed, no answer in time, one question for two connections from one origin,
at most three questions at once, the rest after three dismissals, the
approvals file, no service at all, a service that leaves while asking,
answers sent by other programs, and the questions withdrawn when the helper
exits. No handshake waits for a question: a connection whose origin is asked
about is upgraded at once and gets its hello once allowed, or a close 1008
with the reason. The real daemons (mako, dunst) are in
test_consent_daemons.py. Needs dbus-daemon and python3-gi; a missing one
fails the test with its name."""
import json
import os
import re
import select
import signal
import stat
import struct
import time
import unittest

import private_bus
import helperlib
from helperlib import HelperTestCase, frame, wait_listening
from private_bus import FAKE_NOTIFICATIONS, PrivateBus
from test_session import HELLO, RawClient, handshake

ORIGIN = "https://remote.example.com"
SUMMARY = "Remote control request from remote.example.com"
QUESTION = ORIGIN + " wants to control this computer's pointer and keyboard"
APPROVED = "Origin approved by the user: "
NULL_NEEDS_LIST = ("The origin null (a page opened from a file or a sandboxed frame) is never approved by a "
                   "question: list null in allowed_origins to let such pages connect")
ASKING = "Asking the user about browser origin: "
APPROVED = "Origin approved by the user: "
REFUSED_AT_ONCE = "WebSocket upgrade failed: origin not approved by the user: %s (%s)"
REFUSED_AFTER = "Browser refused: origin not approved by the user: %s (%s) (closed with 1008)"
NO_SERVICE = ("WARNING: cannot ask the user about browser origins (no notification service); "
              "set allowed_origins")
NO_BUTTONS = ("WARNING: the notification service shows no buttons (no \"actions\" capability): browser origins "
              "cannot be asked about; list the pages that may connect in allowed_origins")
UNLOADABLE = ("WARNING: browser origins: cannot show questions: sd-bus unavailable: libsystemd.so.0: "
              "symbol sd_bus_add_match not found")
NOTIFY = re.compile(r"Notify (\d+) app=(.*) summary=(.*) body=(.*) actions=(.*) urgency=(.*) expire=(.*)")
CONTROL = json.dumps({"type": "control", "action": "marker"}).encode()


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

    def env(self, extra=None):
        full = {"DBUS_SESSION_BUS_ADDRESS": self.bus.address, "XDG_STATE_HOME": self.state}
        full.update(extra or {})
        return full

    def helper(self, env=None, args=("--auto-exit=false",)):
        h = self.start(list(args), env=self.env(env))
        wait_listening(h.port)
        return h

    def knock(self, h, origin=ORIGIN):
        """A handshake from `origin` (None: without an Origin header)."""
        c = RawClient(h.port, request=handshake(headers={"Origin": origin}))
        self.clients.append(c)
        return c

    def waiting(self, h, origin=ORIGIN):
        """A connection whose origin is being asked about: upgraded at once,
        and sent nothing more meanwhile."""
        c = self.knock(h, origin)
        self.assertEqual(c.read_answer()[0], "HTTP/1.1 101 Switching Protocols")
        return c

    def assert_nothing_sent(self, *clients):
        for c in clients:
            ready, _, _ = select.select([c.sock], [], [], 0)
            self.assertEqual((ready, c.buf), ([], b""), "the helper sent something before the user answered")

    def assert_upgraded(self, c):
        self.assertEqual(c.read_answer()[0], "HTTP/1.1 101 Switching Protocols")
        self.assertEqual(c.recv_data(), HELLO)

    def assert_refused(self, c):
        """Refused at once: 403 and no upgrade."""
        line, headers, body = c.read_answer()
        self.assertEqual(line, "HTTP/1.1 403 Forbidden")
        self.assertEqual(body, b"Forbidden")

    def assert_closed(self, c, why):
        """Refused after waiting: a close frame 1008 whose reason the page can show."""
        while True:
            opcode, payload = c.recv_frame()
            self.assertNotEqual(opcode, 1, "a data frame before the refusal: %r" % payload)
            if opcode == 8:
                break
        self.assertEqual(struct.unpack("!H", payload[:2])[0], 1008)
        self.assertEqual(payload[2:].decode(), "not approved on the desktop: " + why)

    def notified(self, service, body=QUESTION, summary=SUMMARY):
        """Waits for the question and returns its notification id."""
        m = service.wait_line(NOTIFY.pattern)
        self.assertEqual(m.group(2, 3, 4, 5, 6, 7), ("Orvanta Helper", summary, body,
                                                     "deny,Deny,allow,Allow", "2", "0"))
        return m.group(1)

    def command(self, service, text):
        service.command(text)
        service.wait_line("sent")

    def notify_count(self, service):
        return sum(1 for line in service.lines if NOTIFY.fullmatch(line))

    def approve_in_file(self, *origins):
        os.makedirs(os.path.dirname(self.approvals), mode=0o700, exist_ok=True)
        with open(os.open(self.approvals, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("".join(o + "\n" for o in origins))


class AnswerTest(ConsentCase):
    def test_allow_serves_every_waiting_connection_and_is_kept(self):
        service = self.bus.start_service(FAKE_NOTIFICATIONS)
        h = self.helper()
        self.assertIn("No allowed origins configured: the user at the desktop approves each browser origin "
                      "(approvals kept in %s)" % self.approvals, h.messages())
        first = self.waiting(h)
        nid = self.notified(service)
        h.wait_log(ASKING + ORIGIN)
        second = self.waiting(h)
        # What a page sends before it is approved is dropped: a ping after
        # it comes back once the helper has read it.
        first.send(frame(1, CONTROL) + frame(9, b"read?"))
        self.assertEqual(first.recv_frame(), (10, b"read?"))
        # While they wait, other connections are served.
        self.assert_upgraded(self.knock(h, None))
        self.assert_nothing_sent(first, second)

        self.command(service, "invoke %s allow" % nid)
        self.assertEqual(first.recv_data(), HELLO)
        self.assertEqual(second.recv_data(), HELLO)
        # Neither daemon withdraws it after an action: the helper does.
        service.wait_line("CloseNotification " + nid)
        msgs = h.wait_log("Browser origin: " + ORIGIN, count=2)
        self.assertEqual(msgs.count(APPROVED + ORIGIN), 1)
        self.assertEqual(msgs.count("Dropped 1 messages sent before the origin was approved"), 1)
        # The same message, sent now, is handled: the first one was not.
        first.send(frame(1, CONTROL))
        self.assertEqual(h.wait_log("Control: marker").count("Control: marker"), 1)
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
        self.waiting(again)
        self.notified(service)

    def test_what_each_refusal_leaves(self):
        # Deny refuses for the run; a dismissal or no answer only the
        # connections that waited, and the next connection asks again.
        cases = [("denied", "invoke %s deny", True, False), ("dismissed", "dismiss %s", False, True),
                 ("no answer in 2 s", None, True, True)]
        for why, answer, withdrawn, asks_again in cases:
            with self.subTest(why):
                service = self.bus.start_service(FAKE_NOTIFICATIONS)
                self.addCleanup(service.stop)
                h = self.helper({"ORVANTA_TEST_CONSENT_TIMEOUT_MS": "1500"} if answer is None else None)
                c = self.waiting(h)
                nid = self.notified(service)
                if answer:
                    self.command(service, answer % nid)
                self.assert_closed(c, why)
                if withdrawn:
                    service.wait_line("CloseNotification " + nid)
                h.wait_log(REFUSED_AFTER % (ORIGIN, why))
                again = self.knock(h)
                if asks_again:
                    self.assertEqual(again.read_answer()[0], "HTTP/1.1 101 Switching Protocols")
                    self.notified(service)
                    self.assertEqual(self.notify_count(service), 2)
                else:
                    self.assert_refused(again)
                    h.wait_log(REFUSED_AT_ONCE % (ORIGIN, why))
                    self.assertEqual(self.notify_count(service), 1)
                self.assertNotIn(APPROVED + ORIGIN, h.messages())
                self.assertFalse(os.path.exists(self.approvals))
                h.stop()
                service.stop()

    def test_not_asked_again_for_a_while_after_three_dismissals(self):
        service = self.bus.start_service(FAKE_NOTIFICATIONS)
        h = self.helper()
        for _ in range(3):
            c = self.waiting(h)
            self.command(service, "dismiss %s" % self.notified(service))
            self.assert_closed(c, "dismissed")
        rest = re.compile("^Not asking about browser origin " + re.escape(ORIGIN) +
                          r" again until (\d\d:\d\d:\d\d): dismissed 3 times$")
        until = next(rest.match(m).group(1) for m in h.wait_log(rest) if rest.match(m))
        self.assert_refused(self.knock(h))
        h.wait_log(REFUSED_AT_ONCE % (ORIGIN, "not asked again until " + until))
        self.assertEqual(self.notify_count(service), 3)
        # Another origin is still asked about.
        self.waiting(h, "https://other.example")
        self.notified(service, "https://other.example wants to control this computer's pointer and keyboard",
                      "Remote control request from other.example")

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
            msgs = h.wait_log(REFUSED_AT_ONCE % ("null", "cannot be shown in a question"), count=count)
        self.assertEqual(msgs.count(NULL_NEEDS_LIST), 1)
        # The page the helper serves itself is asked about neither.
        self.assert_upgraded(self.knock(h, "http://127.0.0.1:%d" % h.port))
        self.command(service, "noop")  # answered after any line before it
        self.assertEqual(self.notify_count(service), 0)


class CalmTest(ConsentCase):
    def test_an_approved_page_connects_while_others_wait(self):
        # Browsers make one handshake at a time per host and port: none may
        # wait for a question, or an approved tab would wait with it.
        service = self.bus.start_service(FAKE_NOTIFICATIONS)
        approved = "https://approved.example"
        self.approve_in_file(approved)
        h = self.helper()
        others = ["https://o%d.example" % i for i in range(5)]
        waiting = []
        for origin in others[:3]:
            waiting.append(self.waiting(h, origin))
            self.notified(service, origin + " wants to control this computer's pointer and keyboard",
                          "Remote control request from " + origin[len("https://"):])
        # At most three questions on screen: more origins are refused unasked.
        for origin in others[3:]:
            self.assert_refused(self.knock(h, origin))
            h.wait_log(REFUSED_AT_ONCE % (origin, "too many questions"))
        # More connections of the asked origins wait for the same answers.
        waiting += [self.waiting(h, others[0]), self.waiting(h, others[1])]
        self.assertEqual(len(waiting), 5)

        began = time.monotonic()
        c = self.knock(h, approved)
        self.assert_upgraded(c)
        took = time.monotonic() - began
        self.assertLess(took, 1.0)
        self.assert_nothing_sent(*waiting)
        self.assertEqual(self.notify_count(service), 3)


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
                    self.assert_closed(self.waiting(h), "no notification service")
                msgs = h.wait_log(REFUSED_AFTER % (ORIGIN, "no notification service"), count=2)
                self.assertEqual(msgs.count(NO_SERVICE), 1)
                # Why, when it is that the bus cannot be spoken at all, or
                # that the service shows no buttons.
                self.assertEqual(msgs.count(UNLOADABLE), 1 if "LD_LIBRARY_PATH" in env else 0)
                self.assertEqual(msgs.count(NO_BUTTONS), 1 if service_args == ["--no-actions"] else 0)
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
        c = self.waiting(h)
        self.notified(service)
        service.command("exit")
        service.wait_line("exit")
        self.assert_closed(c, "no notification service")
        h.wait_log(NO_SERVICE)
        # Not a refusal by the user: a new daemon asks again, and its ids
        # start again from 1.
        service = self.bus.start_service(FAKE_NOTIFICATIONS)
        c = self.waiting(h)
        nid = self.notified(service)
        self.assertEqual(nid, "1")
        self.command(service, "invoke %s allow" % nid)
        self.assertEqual(c.recv_data(), HELLO)

    def test_answers_from_other_programs_are_ignored(self):
        # mako sends its signals to everyone; any program on the bus may send
        # one that looks the same. Only the daemon that showed it answers.
        service = self.bus.start_service(FAKE_NOTIFICATIONS, "--broadcast", "--markup")
        h = self.helper()
        origin = "https://a&b.example"
        c = self.waiting(h, origin)
        # The body is read as markup and escaped; the summary never is.
        nid = self.notified(service, "https://a&amp;b.example wants to control this computer's pointer and keyboard",
                            "Remote control request from a&b.example")
        self.command(service, "forge %s allow" % nid)
        self.command(service, "dismiss %s" % nid)
        self.assert_closed(c, "dismissed")
        h.wait_log(REFUSED_AFTER % (origin, "dismissed"))
        self.assertNotIn(APPROVED + origin, h.messages())


class ExitTest(ConsentCase):
    def test_a_question_holds_off_the_pending_exit(self):
        service = self.bus.start_service(FAKE_NOTIFICATIONS)
        h = self.helper(args=["--exit-delay=3"])
        session = self.knock(h, None)
        self.assert_upgraded(session)
        session.sock.close()
        h.wait_log("Browser disconnected \u2014 exiting in 3s (waiting for reconnect)")
        asking = self.waiting(h)
        nid = self.notified(service)
        # The grace period passes while the user decides: a period, waited
        # out on purpose.
        time.sleep(4)
        self.assertIsNone(h.proc.poll(), "the helper exited while the user was being asked")
        self.command(service, "invoke %s deny" % nid)
        self.assert_closed(asking, "denied")
        # Refused: the grace period starts again, and ends the helper.
        self.assertEqual(h.wait_exit(), 0)
        self.assertEqual(h.messages().count("Browser disconnected \u2014 exiting in 3s (waiting for reconnect)"), 2)

    def test_every_exit_withdraws_the_questions(self):
        # An open question keeps the grace period from starting (a page is
        # still waiting), so the exits that can meet one are the signals.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name):
                service = self.bus.start_service(FAKE_NOTIFICATIONS)
                self.addCleanup(service.stop)
                h = self.helper(args=["--exit-delay=1"])
                self.session = self.knock(h, None)
                self.assert_upgraded(self.session)
                ids = []
                for origin in (ORIGIN, "https://other.example"):
                    self.waiting(h, origin)
                    ids.append(service.wait_line(NOTIFY.pattern).group(1))
                h.proc.send_signal(sig)
                for nid in ids:
                    service.wait_line("CloseNotification " + nid)
                self.assertEqual(h.wait_exit(), 0)
                service.stop()


if __name__ == "__main__":
    unittest.main()
