"""Lag of pointer moves and wheel steps through the helper on Xvfb with the
real xdotool or libxdo: a client sends moves at 60 or 120 Hz, or wheel steps
at 60 Hz, for a few seconds, then times how long the last message takes to
show on the X server. For moves, until the pointer is at the last position
(polled with XQueryPointer through libX11). For wheel steps, until
build/bench/wheel_counter, a window covering the screen, has seen as many
button 4 and 5 presses as messages were sent: the lag is the counter's
timestamp of the last press minus the send time of the last message (both
CLOCK_MONOTONIC). It also says whether every step arrived.

    /usr/bin/python3 bench/lag.py [--seconds 5] [--wheel-seconds S] [--repeat N] [helper options...]

--seconds sets the length of the move streams, --wheel-seconds that of the
wheel stream (default: the same). --repeat runs each stream N times, each
with a fresh helper, and prints every lag (one lag is one sample: a
scheduling delay at the wrong moment shows in it whole). With xdotool each wheel step costs about
110 ms of runs, so a 5 s wheel stream falls about 35 s behind; a shorter
wheel stream keeps a run of the default configuration short.

Starts its own Xvfb (-noreset) and build/orvanta-helper.
"""
import asyncio
import ctypes
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import helperlib  # noqa: E402

W, H = 1280, 800
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
COUNTER = os.path.join(ROOT, "build", "bench", "wheel_counter")


def start_xvfb(tmp):
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (W, H), "-noreset",
                             "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL,
                            env={"PATH": "/usr/bin:/bin", "HOME": tmp})
    os.close(w)
    data = b""
    while not data.endswith(b"\n"):
        select.select([r], [], [], 30)
        data += os.read(r, 64)
    os.close(r)
    return proc, ":" + data.decode().strip()


class Pointer:
    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        self.root = self.x11.XDefaultRootWindow(self.dpy)

    def get(self):
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        rx, ry, wx, wy, mask = (ctypes.c_int() for _ in range(5))
        self.x11.XQueryPointer(ctypes.c_void_p(self.dpy), ctypes.c_ulong(self.root), ctypes.byref(root),
                               ctypes.byref(child), ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(wx),
                               ctypes.byref(wy), ctypes.byref(mask))
        return rx.value, ry.value


class WheelCounter:
    """build/bench/wheel_counter on the display, its lines read by a thread."""

    def __init__(self, display):
        if not os.path.exists(COUNTER):
            raise SystemExit("%s missing: build the benchmarks first (bench/run.sh, or "
                             "cmake -S bench -B build/bench && cmake --build build/bench)" % COUNTER)
        self.proc = subprocess.Popen([COUNTER], stdout=subprocess.PIPE, env={"DISPLAY": display})
        self.cond = threading.Condition()
        self.count = 0
        self.times = {}  # count -> CLOCK_MONOTONIC of that press
        line = self.proc.stdout.readline()
        if line != b"ready\n":
            raise SystemExit("wheel_counter did not start: %r" % line)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            _, count, stamp = line.split()
            with self.cond:
                self.count = int(count)
                self.times[self.count] = float(stamp)
                self.cond.notify_all()

    def wait(self, want, deadline):
        """The time of press number `want`, or None at the deadline (monotonic)."""
        with self.cond:
            while self.count < want:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
            return self.times[want]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


async def stream(helper, pointer, counter, rate, seconds, action):
    async with helper.connect() as ws:
        await ws.recv()
        n = int(rate * seconds)
        start = time.monotonic()
        for i in range(n):
            target = start + i / rate
            delay = target - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            x, y = 100 + i % 1000, 100 + (i * 7) % 600
            msg = {"type": "mouse", "action": action, "x": x / W, "y": y / H, "deltaY": 1}
            # Positions that map back exactly to the pixel.
            msg["x"], msg["y"] = (x + 0.5) / W, (y + 0.5) / H
            await ws.send(json.dumps(msg))
        sent = time.monotonic()
        if counter is not None:
            # Each step costs about 120 ms of xdotool runs at worst; allow twice that.
            deadline = sent + 30 + 0.25 * n
            stamp = await asyncio.get_running_loop().run_in_executor(None, counter.wait, n, deadline)
            got = counter.count
            if stamp is None:
                return None, "%d of %d steps seen after %.0f s" % (got, n, deadline - sent)
            # Steps arriving after the last one would show a wrong count; give them a moment.
            await asyncio.sleep(0.2)
            got = counter.count
            return stamp - sent, "%d of %d steps seen%s" % (got, n, "" if got == n else " (MISMATCH)")
        want = (x, y)
        while pointer.get() != want:
            if time.monotonic() - sent > 600:
                raise SystemExit("gave up")
            await asyncio.sleep(0)
        return time.monotonic() - sent, ""


def main():
    args = sys.argv[1:]
    seconds = 5.0
    wheel_seconds = None
    repeat = 1
    while args[:1] in (["--seconds"], ["--wheel-seconds"], ["--repeat"]):
        if args[0] == "--seconds":
            seconds = float(args[1])
        elif args[0] == "--wheel-seconds":
            wheel_seconds = float(args[1])
        else:
            repeat = int(args[1])
        args = args[2:]
    if wheel_seconds is None:
        wheel_seconds = seconds
    tmp = tempfile.mkdtemp(prefix="orvanta-lag-")
    xvfb, display = start_xvfb(tmp)
    try:
        pointer = Pointer(display)
        streams = ((60, "move", seconds), (120, "move", seconds), (60, "scroll", wheel_seconds))
        for rate, action, length in [s for s in streams for _ in range(repeat)]:
            counter = WheelCounter(display) if action == "scroll" else None
            h = helperlib.Helper(args=["--auto-exit=false"] + args, env={"DISPLAY": display},
                                 path="/usr/bin:/bin")
            try:
                h.wait_ready()
                lag, note = asyncio.run(stream(h, pointer, counter, rate, length, action))
                shown = "   n/a" if lag is None else "%9.1f ms" % (lag * 1000)
                print("%-8s %3d Hz %4.1f s  lag %s   options: %s   %s" %
                      (action, rate, length, shown, " ".join(args) or "(default)", note), flush=True)
            finally:
                h.stop()
                if counter is not None:
                    counter.stop()
    finally:
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
