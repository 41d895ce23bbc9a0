"""Lag of pointer moves and wheel steps through the helper on Xvfb with the
real xdotool or libxdo: a client sends moves at 60 or 120 Hz, or wheel steps
at 60 Hz, for a few seconds, then times how long the last message takes to
show on the X server (the pointer at its position, polled with XQueryPointer
through libX11; for wheel steps, the last step's move target, as each wheel
message moves the pointer first).

    /usr/bin/python3 bench/lag.py [--seconds 5] [helper options...]

Starts its own Xvfb (-noreset) and build/orvanta-helper.
"""
import asyncio
import ctypes
import json
import os
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import helperlib  # noqa: E402

W, H = 1280, 800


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


async def stream(helper, pointer, rate, seconds, action):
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
        want = (x, y)
        while pointer.get() != want:
            if time.monotonic() - sent > 600:
                raise SystemExit("gave up")
            await asyncio.sleep(0)
        return time.monotonic() - sent


def main():
    args = sys.argv[1:]
    seconds = 5.0
    if args[:1] == ["--seconds"]:
        seconds = float(args[1])
        args = args[2:]
    tmp = tempfile.mkdtemp(prefix="orvanta-lag-")
    xvfb, display = start_xvfb(tmp)
    try:
        pointer = Pointer(display)
        for rate, action in ((60, "move"), (120, "move"), (60, "scroll")):
            h = helperlib.Helper(args=["--auto-exit=false"] + args, env={"DISPLAY": display},
                                 path="/usr/bin:/bin")
            try:
                h.wait_ready()
                lag = asyncio.run(stream(h, pointer, rate, seconds, action))
                print("%-8s %3d Hz %4.0f s  lag %9.1f ms   options: %s" %
                      (action, rate, seconds, lag * 1000, " ".join(args) or "(default)"), flush=True)
            finally:
                h.stop()
    finally:
        xvfb.kill()
        xvfb.wait()


if __name__ == "__main__":
    main()
