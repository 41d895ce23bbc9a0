"""Start-up of input injection: the display server and tool chosen from the
environment and PATH, the screen size from the display-information tools, and
the bound on start-up probes, all seen through the log and the recorded runs of
fake tools."""
import os
import time
import unittest
from unittest import mock

import helperlib
from helperlib import HelperTestCase

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(HERE), "src", "input", "testdata")

X11 = {"XDG_SESSION_TYPE": "x11", "WAYLAND_DISPLAY": "wayland-0"}
WAYLAND = {"XDG_SESSION_TYPE": "wayland", "DISPLAY": ":0"}

DEFAULT_SIZE = "Could not detect screen resolution, defaulting to 1920x1080"
INIT_FAILED = ["WARNING: Input handler init failed: no input injection backend available",
               "Mouse/keyboard injection may not work."]
NO_XDOTOOL = ["WARNING: xdotool not found. Install with: sudo apt install xdotool",
              "Input injection will not work."]
DAEMON_DOWN = ["WARNING: ydotool found but ydotoold daemon is not running.",
               "  Start it with: sudo ydotoold &",
               "  Or start it at each login (Debian's packages ship no systemd unit for it)"]
OLD_YDOTOOL = ['WARNING: ydotool 0.1 (its help lists "recorder") speaks an older command line; '
               'install ydotool 1.0 or later']
# What Debian 12's ydotool 0.1.8 prints for "--help": on standard error, with
# exit status 1.
OLD_YDOTOOL_HELP = "Usage: ydotool <cmd> <args>\nAvailable commands:\n  type\n  recorder\n  mousemove\n  key\n  click\n"
XWAYLAND = ["Input backend: xdotool (via XWayland)",
            "NOTE: xdotool via XWayland only works for X11 applications.",
            "  For full Wayland support: ydotool 1.0 or later (Debian 12's ydotool is 0.1, which does not work), or a compositor with virtual keyboards (sway), or GNOME's or KDE's remote desktop"]
GUIDANCE = ["\u26a0 WAYLAND: No input injection backend available.",
            "  Option 1 (recommended): a compositor with virtual keyboards (sway) or the desktop portal (GNOME, KDE); or ydotool 1.0 or later",
            "    (Debian 12's ydotool package is 0.1, which does not work)",
            "    sudo ydotoold &",
            "    (Requires root or membership in 'input' group)",
            "",
            "  Option 2: Install xdotool (partial support via XWayland)",
            "    sudo apt install xdotool",
            "",
            "  Input injection will not work without one of these tools."]


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


class InputStartupCase(HelperTestCase):
    def init_lines(self, h, count):
        """The `count` messages that begin with the display-server line."""
        msgs = h.messages()
        starts = [i for i, m in enumerate(msgs) if m.startswith("Display server: ")]
        self.assertEqual(len(starts), 1, msgs)
        return msgs[starts[0]:starts[0] + count]

    def assertInitLog(self, h, want):
        self.assertEqual(self.init_lines(h, len(want)), want)

    def programs(self):
        return [r[0] for r in self.tools.runs_text()]


class BackendChoiceTest(InputStartupCase):
    def test_x11_with_xdotool_and_xdpyinfo(self):
        self.tools.add("xdotool")
        self.tools.add("ydotool")
        self.tools.add("xdpyinfo", output=fixture("xdpyinfo_xvfb.txt"))
        self.tools.add("xrandr", output=fixture("xrandr_current_xvfb.txt"))
        h = self.start(env=X11)
        self.assertInitLog(h, ["Display server: X11", "Input backend: xdotool (X11)",
                               "Screen resolution: 1280x800"])
        self.assertNotIn(INIT_FAILED[0], h.messages())
        # xdotool is not test-run under X11; the first probe answered.
        self.assertEqual(self.tools.runs_text(), [["xdpyinfo"]])

    def test_x11_with_only_ydotool(self):
        self.tools.add("ydotool")
        self.tools.add("pgrep")
        h = self.start(env=X11)
        self.assertInitLog(h, ["Display server: X11"] + NO_XDOTOOL + [DEFAULT_SIZE] + INIT_FAILED)
        self.assertEqual(self.tools.runs_text(), [])

    def test_unknown_display_server_takes_the_x11_path(self):
        self.tools.add("xdotool")
        self.tools.add("xrandr", output=fixture("xrandr_current_xvfb.txt"))
        h = self.start(env={})
        self.assertInitLog(h, ["Display server: unknown", "Input backend: xdotool (X11)",
                               "Screen resolution: 1280x800"])
        self.assertEqual(self.tools.runs_text(), [["xrandr", "--current"]])

    def test_wayland_with_both_tools_and_the_daemon(self):
        self.tools.add("xdotool")
        self.tools.add("ydotool")
        self.tools.add("pgrep")
        self.tools.add("wlr-randr", output="HDMI-A-1\n  2560x1440 px, 59.951000 Hz (preferred, current)\n")
        h = self.start(env=WAYLAND)
        self.assertInitLog(h, ["Display server: Wayland", "Input backend: ydotool (Wayland/uinput)",
                               "Screen resolution: 2560x1440"])
        self.assertEqual(self.tools.runs_text(),
                         [["ydotool", "--help"], ["pgrep", "-x", "ydotoold"], ["wlr-randr"]])

    # A fake stands in for ydotool: without /dev/uinput the real one cannot
    # run here, and its help is all that start-up reads.
    def test_wayland_ydotool_0_1_counts_as_missing(self):
        self.tools.add("xdotool")
        self.tools.add("ydotool", errors=OLD_YDOTOOL_HELP, exit_code=1)
        self.tools.add("pgrep")
        h = self.start(env=WAYLAND)
        self.assertInitLog(h, ["Display server: Wayland"] + OLD_YDOTOOL + XWAYLAND + [DEFAULT_SIZE])
        self.assertEqual(self.tools.runs_text(), [["ydotool", "--help"], ["xdotool", "getmouselocation"]])

    def test_wayland_only_ydotool_0_1_gives_the_guidance(self):
        self.tools.add("ydotool", errors=OLD_YDOTOOL_HELP, exit_code=1)
        self.tools.add("pgrep")
        h = self.start(env=WAYLAND)
        self.assertInitLog(h, ["Display server: Wayland"] + OLD_YDOTOOL + GUIDANCE + [DEFAULT_SIZE] +
                           INIT_FAILED)

    def test_wayland_daemon_not_running(self):
        self.tools.add("ydotool")
        self.tools.add("pgrep", exit_code=1)
        self.tools.add("xdpyinfo", exit_code=1, output="  dimensions:    1x1 pixels\n")
        h = self.start(env=WAYLAND)
        self.assertInitLog(h, ["Display server: Wayland"] + DAEMON_DOWN +
                           ["Input backend: ydotool (Wayland/uinput)", DEFAULT_SIZE])
        self.assertNotIn(INIT_FAILED[0], h.messages())

    def test_wayland_through_xwayland(self):
        self.tools.add("xdotool")
        h = self.start(env=WAYLAND)
        self.assertInitLog(h, ["Display server: Wayland"] + XWAYLAND + [DEFAULT_SIZE])
        self.assertEqual(self.tools.runs_text(), [["xdotool", "getmouselocation"]])

    def test_wayland_without_a_reachable_x_server(self):
        self.tools.add("xdotool", exit_code=1)
        h = self.start(env=WAYLAND)
        self.assertInitLog(h, ["Display server: Wayland"] + GUIDANCE + [DEFAULT_SIZE] + INIT_FAILED)

    def test_wayland_socket_that_does_not_answer_changes_nothing(self):
        # The helper looks for the compositor's virtual devices first; with
        # no socket there, the log is as it always was, and libwayland's own
        # complaints stay out of it.
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        for env in ({"XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": "wayland-0"},
                    {"WAYLAND_DISPLAY": "wayland-0"}):
            self.tools.add("xdotool")
            h = self.start(env=dict(WAYLAND, **env))
            self.assertInitLog(h, ["Display server: Wayland"] + XWAYLAND + [DEFAULT_SIZE])

    def test_wayland_without_tools(self):
        h = self.start(env=WAYLAND)
        self.assertInitLog(h, ["Display server: Wayland"] + GUIDANCE + [DEFAULT_SIZE] + INIT_FAILED)
        # The empty messages carry only the prefix.
        lines = h.log_bytes().split(b"\n")
        empty = [l for l in lines if helperlib.LOG_PREFIX.sub(b"", l) == b"" and l]
        self.assertEqual(len(empty), 2)
        for line in empty:
            self.assertRegex(line, rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} $")


class PathLookupTest(InputStartupCase):
    def test_relative_and_empty_entries_do_not_count(self):
        self.tools.add("xdotool")
        self.tools.add("xdpyinfo", output="  dimensions:    640x480 pixels\n")
        # The helper runs in a directory of its own beside the case's one, so
        # "../<case>/bin" reaches the tools, but only through a relative entry.
        rel = os.path.relpath(self.tools.dir, os.path.dirname(self.tmp))
        h = self.start(env=X11, path=":../%s:.:%s" % (rel, rel))
        self.assertInitLog(h, ["Display server: X11"] + NO_XDOTOOL + [DEFAULT_SIZE])
        self.assertEqual(self.tools.runs_text(), [])

    def test_empty_entry_is_the_working_directory_and_does_not_count(self):
        self.tools.add("xdotool")
        self.tools.add("xdpyinfo", output="  dimensions:    640x480 pixels\n")
        real_popen = helperlib.subprocess.Popen

        def popen_in_tools(*args, **kwargs):
            kwargs["cwd"] = self.tools.dir
            return real_popen(*args, **kwargs)

        with mock.patch.object(helperlib.subprocess, "Popen", popen_in_tools):
            h = self.start(env=X11, path="::", wait=False)
        h.wait_ready()
        self.assertInitLog(h, ["Display server: X11"] + NO_XDOTOOL + [DEFAULT_SIZE])
        self.assertEqual(self.tools.runs_text(), [])

    def test_search_goes_on_past_skipped_entries(self):
        self.tools.add("xdotool")
        self.tools.add("xdpyinfo", output="  dimensions:    640x480 pixels\n")
        rel = os.path.relpath(self.tools.dir, os.path.dirname(self.tmp))
        h = self.start(env=X11, path="::%s:/nonexistent:%s" % (rel, self.tools.dir))
        self.assertInitLog(h, ["Display server: X11", "Input backend: xdotool (X11)",
                               "Screen resolution: 640x480"])

    def test_directory_and_non_executable_do_not_count(self):
        os.makedirs(os.path.join(self.tmp, "other", "xdotool"))
        self.tools.add("xdotool")
        os.chmod(os.path.join(self.tools.dir, "xdotool"), 0o644)
        h = self.start(env=X11, path=os.path.join(self.tmp, "other") + ":" + self.tools.dir)
        self.assertInitLog(h, ["Display server: X11"] + NO_XDOTOOL)


class ProbeBoundTest(InputStartupCase):
    def test_hung_probes_are_killed_after_five_seconds(self):
        # pgrep and xdpyinfo never answer; start-up still finishes, treating
        # both as failed, and the next screen probe gives the size.
        self.tools.add("ydotool")
        self.tools.add("pgrep", sleep=120)
        self.tools.add("xdpyinfo", sleep=120, output="  dimensions:    1x1 pixels\n")
        self.tools.add("xrandr", output=fixture("xrandr_current_xvfb.txt"))
        began = time.monotonic()
        h = self.start(env=WAYLAND, wait=False)
        h.wait_log("Waiting for browser connection...", timeout=60)
        took = time.monotonic() - began
        self.assertInitLog(h, ["Display server: Wayland"] + DAEMON_DOWN +
                           ["Input backend: ydotool (Wayland/uinput)", "Screen resolution: 1280x800"])
        self.assertGreaterEqual(took, 9.5)
        self.assertLess(took, 60)
        self.assertEqual(self.programs(), ["ydotool", "pgrep", "xdpyinfo", "xrandr"])

    def test_hung_xwayland_probe_counts_as_no_x_server(self):
        self.tools.add("xdotool", sleep=120)
        h = self.start(env=WAYLAND, wait=False)
        h.wait_log("Waiting for browser connection...", timeout=60)
        self.assertInitLog(h, ["Display server: Wayland"] + GUIDANCE + [DEFAULT_SIZE] + INIT_FAILED)


class CleanChildTest(InputStartupCase):
    def test_probes_get_default_signals_and_no_helper_descriptors(self):
        # Two probes report what they inherited: xdpyinfo its signal state
        # (grep leaves signals alone, unlike perl, which ignores SIGFPE), and
        # xrandr its open descriptors, then a size.
        signals = os.path.join(self.tmp, "signals")
        fds_report = os.path.join(self.tmp, "fds")
        with open(os.path.join(self.tools.dir, "xdpyinfo"), "w") as f:
            f.write("#!/bin/sh\nexec /bin/grep '^Sig' /proc/self/status > '%s'\n" % signals)
        with open(os.path.join(self.tools.dir, "xrandr"), "w") as f:
            f.write("""#!/usr/bin/perl
opendir(my $d, "/proc/self/fd"); my @fds = sort grep { /^\\d+$/ } readdir($d);
my $own = fileno($d); closedir($d);
open(my $o, ">", "%s");
foreach my $fd (@fds) { next if $fd == $own; print $o "fd $fd " . (readlink("/proc/self/fd/$fd") // "?") . "\\n"; }
close $o;
print "Screen 0: minimum 8 x 8, current 800 x 600, maximum 32767 x 32767\\n";
""" % fds_report)
        for name in ("xdpyinfo", "xrandr"):
            os.chmod(os.path.join(self.tools.dir, name), 0o755)
        self.tools.add("xdotool")
        # The log file is one more descriptor the helper holds open.
        log = os.path.join(self.tmp, "helper.log")
        h = self.start(env=X11, args=["--log=" + log], wait=False)
        h.log_path = log
        h.wait_ready()
        self.assertInitLog(h, ["Display server: X11", "Input backend: xdotool (X11)",
                               "Screen resolution: 800x600"])
        with open(signals) as f:
            sig = dict(l.split(":\t") for l in f.read().splitlines())
        self.assertEqual(sig.get("SigBlk"), "0000000000000000", sig)
        # glibc's two internal signals (32, 33) may stay ignored; no nameable one.
        self.assertEqual(int(sig["SigIgn"], 16) & ~((1 << 31) | (1 << 32)), 0, sig)
        with open(fds_report) as f:
            lines = f.read().splitlines()
        fds = [l.split(" ", 2)[1:] for l in lines]
        self.assertEqual([fd for fd, _ in fds], ["0", "1", "2"], lines)
        self.assertEqual(fds[0][1], "/dev/null")
        self.assertTrue(fds[1][1].startswith("pipe:"), lines)
        self.assertEqual(fds[2][1], "/dev/null")


if __name__ == "__main__":
    unittest.main()
