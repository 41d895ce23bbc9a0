"""Where the pointer lands, on desktops of several monitors whose layout
changes while the helper runs. A page's positions are fractions of the
screen: the bounding box of every monitor. Each point of POINTS must land
within a pixel of x*W, y*H of that box, in every layout of a route's table.

X11: Xvfb with two RandR monitors on one screen (`xrandr --setmonitor`),
resized with `xrandr --fb` while the helper runs; the pointer read back with
`xdotool getmouselocation`; xdotool runs and in-process libxdo.

sway: headless outputs at scale 1 and 2, changed with `swaymsg` while the
helper runs; the pointer read back from wev, whose window covers the whole
layout (`fullscreen enable global`). A point between outputs lands on the
nearest one, as sway puts it there.

ydotool cannot run here (no /dev/uinput): its arguments on a two-monitor
layout are checked with the recording runner in
src/input/virtual_input_test.cc.

Needs xvfb, xdotool (with libxdo3), x11-xserver-utils (xrandr), x11-utils
(xdpyinfo), sway, wev, setpriv and stdbuf; a missing program fails the test
with its name rather than skipping it.
"""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helperlib  # noqa: E402
from helperlib import Page, mouse  # noqa: E402
from desktops import LIBXDO, SYSTEM_PATH, X11Case, wait_for  # noqa: E402
import test_wayland  # noqa: E402

POINTS = [(0, 0), (0.5, 0.5), (0.999, 0.999), (0.75, 0.25)]

# The X screen grows up to Xvfb's own size, no further.
XVFB_SIZE = "3200x1568"
# Each layout: what it is, the xrandr runs that make it, the screen's size.
# The first is made before the helper starts. xrandr complains about the
# output when the screen shrinks below it, but resizes the screen.
X11_LAYOUTS = [
    ("two monitors side by side",
     [["--fb", "3200x1080"], ["--setmonitor", "left", "1280/339x800/212+0+0", "screen"],
      ["--setmonitor", "right", "1920/508x1080/286+1280+0", "none"]], (3200, 1080)),
    ("the right one unplugged", [["--delmonitor", "right"], ["--fb", "1280x800"]], (1280, 800)),
    ("one plugged in below", [["--fb", "1280x1568"], ["--setmonitor", "below", "1024/271x768/203+0+800", "none"]],
     (1280, 1568)),
]


def near(got, fraction, size):
    """True when pixel `got` is within one pixel of fraction*size."""
    return abs(got - fraction * size) <= 1


class X11GeometryTest(X11Case):
    REQUIRED = ["Xvfb", "xdotool", "xrandr", "xdpyinfo"]
    REQUIRED_FILES = [LIBXDO]

    def xrandr(self, args):
        # Its status says nothing here (see X11_LAYOUTS): the log line that
        # follows does.
        subprocess.run(["xrandr"] + args, env=self.desktop.x_env(), capture_output=True,
                                 timeout=helperlib.TIMEOUT)

    def check_points(self, page, what, size):
        d = self.desktop
        for fx, fy in POINTS:
            page.send(mouse("move", fx, fy))
            want = (fx * size[0], fy * size[1])
            wait_for("the pointer within a pixel of %r on %s (at %r)" % (want, what, d.pointer()),
                     lambda: (lambda p: near(p[0], fx, size[0]) and near(p[1], fy, size[1]))(d.pointer()))

    def run_layouts(self, args, path=SYSTEM_PATH):
        d = self.desktop
        d.start_xvfb(size=XVFB_SIZE)
        first, runs, size = X11_LAYOUTS[0]
        for run in runs:
            self.xrandr(run)
        h = d.start_helper(["--auto-exit=false"] + args, {"LANG": "C"}, path)
        h.wait_ready()
        self.assertIn("Screen resolution: %dx%d" % size, h.messages())
        page = Page(h)
        self.addCleanup(page.close)
        self.check_points(page, first, size)
        for what, runs, size in X11_LAYOUTS[1:]:
            for run in runs:
                self.xrandr(run)
            h.wait_log("Screen resolution changed: %dx%d" % size)
            self.check_points(page, what, size)
        # Each new size said once.
        changes = [m for m in h.messages() if m.startswith("Screen resolution changed")]
        self.assertEqual(["Screen resolution changed: %dx%d" % size for _, _, size in X11_LAYOUTS[1:]], changes)

    def test_xdotool(self):
        self.run_layouts([])

    def test_in_process(self):
        self.run_layouts(["--in-process"])

    def test_xrandr_when_xdpyinfo_is_missing(self):
        # xrandr --current's first line is the screen; its "*" line is the
        # output's mode, 3200x1568 here.
        tools = os.path.join(self.desktop.tmp, "bin")
        os.mkdir(tools)
        for name in ("xdotool", "xrandr"):
            os.symlink(shutil.which(name, path=SYSTEM_PATH), os.path.join(tools, name))
        self.run_layouts([], path=tools)


if __name__ == "__main__":
    unittest.main()


# sway: two headless outputs, the second at scale 2 (logical 960x540), then a
# third added (`create_output`, placed by sway) and moved below the first,
# then the second rescaled.
# wev's window is fullscreen over the whole layout, so where it sees the
# pointer is the point in the layout's bounding box. The boxes are sway's own
# (`swaymsg -t get_outputs`, logical pixels).
SWAY_OUTPUTS = """\
xwayland disable
default_border none
output HEADLESS-1 resolution 1280x800 position 0 0
output HEADLESS-2 resolution 1920x1080 scale 2 position 1280 0
for_window [title=".*"] fullscreen enable global
"""
SWAY_LAYOUTS = [
    ("two outputs, the second at scale 2", []),
    ("a third output added", [["create_output"]]),
    ("the third moved below the first", [["output", "HEADLESS-3", "pos", "0", "800"]]),
    ("the second rescaled to 1", [["output", "HEADLESS-2", "scale", "1"]]),
]


class SwayGeometryTest(unittest.TestCase):
    def setUp(self):
        helperlib.require_programs(test_wayland.REQUIRED + ["swaymsg"], SYSTEM_PATH)
        self.desktop = test_wayland.Desktop(sway_config=SWAY_OUTPUTS, sway_env={"WLR_HEADLESS_OUTPUTS": "2"},
                                            size=(2240, 800))
        self.addCleanup(self.desktop.stop)

    def swaymsg(self, *args):
        d = self.desktop
        out = subprocess.run(test_wayland.as_user() + [shutil.which("swaymsg", path=SYSTEM_PATH)] + list(args),
                             env=dict(d.env, PATH=SYSTEM_PATH, SWAYSOCK=d.swaysock), capture_output=True,
                             timeout=helperlib.TIMEOUT)
        self.assertEqual(0, out.returncode, out.stdout.decode() + out.stderr.decode())
        return out.stdout.decode()

    def layout(self):
        """The bounding box of sway's active outputs (width, height) and
        their boxes within it (left, top, right, bottom)."""
        rects = [o["rect"] for o in json.loads(self.swaymsg("-t", "get_outputs")) if o.get("active")]
        left = min(r["x"] for r in rects)
        top = min(r["y"] for r in rects)
        boxes = [(r["x"] - left, r["y"] - top, r["x"] - left + r["width"], r["y"] - top + r["height"])
                 for r in rects]
        return (max(b[2] for b in boxes), max(b[3] for b in boxes)), boxes

    def wev_size(self, width, height):
        wev = self.desktop.wev
        wev.wait("its window configured to %dx%d" % (width, height),
                 lambda e: e.name == "configure" and "width: %d; height: %d" % (width, height) in e.lines[0])

    def check_points(self, page, what, size, boxes):
        wev = self.desktop.wev
        for fx, fy in POINTS:
            mark = wev.mark()
            page.send(mouse("move", fx, fy))
            # A point between outputs lands on the nearest one (sway clamps).
            want = min(((min(max(fx * size[0], b[0]), b[2] - 1), min(max(fy * size[1], b[1]), b[3] - 1))
                        for b in boxes),
                       key=lambda p: (p[0] - fx * size[0]) ** 2 + (p[1] - fy * size[1]) ** 2)

            def landed(e):
                if e.interface != "wl_pointer" or e.name not in ("enter", "motion"):
                    return False
                x, y = (float(v) for v in e.field(r"x, y: ([-\d.]+, [-\d.]+)").split(", "))
                return abs(x - want[0]) <= 1 and abs(y - want[1]) <= 1
            wev.wait("the pointer within a pixel of %r on %s" % (want, what), landed, start=mark)

    def test_outputs_added_moved_and_scaled(self):
        h = test_wayland.start_helper_as_user(self.desktop)
        self.addCleanup(h.stop)
        h.wait_ready()
        self.assertIn("Input backend: wayland virtual input (in-process)", h.messages())
        page = Page(h)
        self.addCleanup(page.close)
        told = []
        for what, commands in SWAY_LAYOUTS:
            for command in commands:
                self.swaymsg(*command)
            (width, height), boxes = self.layout()
            if told:
                h.wait_log("Screen resolution changed: %dx%d" % (width, height))
            else:
                self.assertIn("Screen resolution: %dx%d" % (width, height), h.messages())
            told.append("Screen resolution changed: %dx%d" % (width, height))
            self.wev_size(width, height)
            self.check_points(page, what, (width, height), boxes)
        # Each new size said once.
        self.assertEqual(told[1:], [m for m in h.messages() if m.startswith("Screen resolution changed")])
