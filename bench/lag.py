"""Lag of pointer moves and wheel steps through the helper on Xvfb with the
real xdotool or libxdo, as a distribution over every message of a stream.

A client sends moves at 60 and 120 Hz, and wheel steps at 60 Hz, each move to
a position of its own. build/bench/pointer_events, a window covering the
screen on a connection of its own, prints every position the X server
reports (MotionNotify) and every wheel press, with the CLOCK_MONOTONIC time
it read the event (a blocking read: nothing polls the server). A move's lag
is from its send until the server reports the pointer at its position or at
that of a later move (with --coalesce-moves a move may be replaced by a
newer one, which then stands for it); a wheel step's lag is from its send
until the server reports the press of that count. Per stream: p50, p99 and
the worst over every message.

    /usr/bin/python3 bench/lag.py [--seconds 5] [--wheel-seconds S] [--all] [helper options...]

--all runs the four configurations (default, --coalesce-moves, --in-process,
both) and prints one table with the targets; otherwise the helper options
given. --seconds 0 (--wheel-seconds 0) leaves the move (wheel) streams out.
With xdotool a wheel step alone costs about 110 ms of runs (`xdotool click`
pauses after its click), so without --coalesce-moves a wheel stream of S
seconds falls about 6 S seconds behind: keep it short.
Starts its own Xvfb (tests/desktops.py's X11Desktop: -displayfd, a free
display of its own, 1280x800, -noreset), and ends it with SIGTERM so that it
removes its lock file.
"""
import asyncio
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import helperlib  # noqa: E402
from desktops import X11Desktop  # noqa: E402

W, H = 1280, 800
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
EVENTS = os.path.join(ROOT, "build", "bench", "pointer_events")
CONFIGS = ([], ["--coalesce-moves"], ["--in-process"], ["--in-process", "--coalesce-moves"])


class PointerEvents:
    """build/bench/pointer_events on the display, its lines read by a thread."""

    def __init__(self, display):
        if not os.path.exists(EVENTS):
            raise SystemExit("%s missing: build the benchmarks first (bench/run.sh, or "
                             "cmake -S bench -B build/bench && cmake --build build/bench)" % EVENTS)
        self.proc = subprocess.Popen([EVENTS], stdout=subprocess.PIPE, env={"DISPLAY": display})
        self.cond = threading.Condition()
        self.motions = []  # (x, y, time)
        self.wheels = []   # time of press 1, 2, ...
        line = self.proc.stdout.readline()
        if line != b"ready\n":
            raise SystemExit("pointer_events did not start: %r" % line)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            with self.cond:
                if parts[0] == b"motion":
                    self.motions.append((int(parts[1]), int(parts[2]), float(parts[3])))
                else:
                    self.wheels.append(float(parts[3]))
                self.cond.notify_all()

    def wait(self, done, deadline):
        """Waits until done(self) holds (under the lock) or the deadline passes."""
        with self.cond:
            while not done(self):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return True

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def position(i):
    return 100 + i % 1000, 100 + (i * 7) % 600


def move_lags(sent, motions):
    """Per move, from its send until the server reports its position or a later move's."""
    index = {position(i): i for i in range(len(sent))}
    lags = [None] * len(sent)
    resolved = 0
    for x, y, at in motions:
        j = index.get((x, y))
        if j is None or j < resolved:
            continue
        for k in range(resolved, j + 1):
            lags[k] = at - sent[k]
        resolved = j + 1
    return lags, resolved


async def stream(helper, events, rate, seconds, action):
    async with helper.connect() as ws:
        await ws.recv()
        n = int(rate * seconds)
        sent = []
        start = time.monotonic()
        for i in range(n):
            delay = start + i / rate - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            x, y = position(i)
            # Positions that map back exactly to the pixel.
            msg = {"type": "mouse", "action": action, "x": (x + 0.5) / W, "y": (y + 0.5) / H, "deltaY": 1}
            sent.append(time.monotonic())
            await ws.send(json.dumps(msg))
        # Each wheel step costs about 120 ms of xdotool runs at worst; allow twice that.
        deadline = time.monotonic() + 30 + 0.25 * n
        loop = asyncio.get_running_loop()
        if action == "scroll":
            await loop.run_in_executor(None, events.wait, lambda e: len(e.wheels) >= n, deadline)
            with events.cond:
                got = list(events.wheels)
            lags = [got[k] - sent[k] if k < len(got) else None for k in range(n)]
            return lags, "%d of %d steps" % (len(got), n), None
        last = position(n - 1)
        await loop.run_in_executor(None, events.wait,
                                   lambda e: any((x, y) == last for x, y, _ in e.motions[-4:]), deadline)
        with events.cond:
            motions = list(events.motions)
        lags, resolved = move_lags(sent, motions)
        shown = len({(x, y) for x, y, _ in motions})
        times = [at for _, _, at in motions]
        # The mean spacing of the positions shown: one run's time when the
        # runs are backlogged, the send period when they keep up.
        spacing = (times[-1] - times[0]) / (len(times) - 1) if len(times) > 1 else None
        return lags, "%d of %d moves shown" % (shown, n), spacing


def quantile(values, q):
    v = sorted(values)
    return v[int(q * (len(v) - 1))]


def tool_run_ms(display):
    """Median time of one `xdotool mousemove` run on the display (30 runs)."""
    times = []
    for i in range(30):
        t0 = time.monotonic()
        subprocess.run(["xdotool", "mousemove", str(10 + i), "10"], env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                       check=True)
        times.append((time.monotonic() - t0) * 1000)
    return quantile(times, 0.5)


def main():
    args = sys.argv[1:]
    seconds, wheel_seconds, run_all = 5.0, None, False
    while args[:1] in (["--seconds"], ["--wheel-seconds"], ["--all"]):
        if args[0] == "--all":
            run_all = True
            args = args[1:]
            continue
        if args[0] == "--seconds":
            seconds = float(args[1])
        else:
            wheel_seconds = float(args[1])
        args = args[2:]
    if wheel_seconds is None:
        wheel_seconds = seconds
    configs = CONFIGS if run_all else (args,)
    desktop = X11Desktop()
    display = desktop.start_xvfb()
    try:
        run_ms = tool_run_ms(display)
        print("Lag on Xvfb %s; one `xdotool mousemove` run started from this script: %.1f ms (median of 30); "
              "load average %.1f. A tool run in the targets is the spacing of the runs in the default "
              "configuration at 120 Hz (when it runs).\n" % (display, run_ms, os.getloadavg()[0]))
        print("| stream | options | p50 | p99 | worst | seen | target | |\n|---|---|---|---|---|---|---|---|")
        streams = [(60, "move", seconds), (120, "move", seconds)] if seconds > 0 else []
        if wheel_seconds > 0:
            streams.append((60, "scroll", wheel_seconds))
        for options in configs:
            for rate, action, length in streams:
                events = PointerEvents(display)
                h = helperlib.Helper(args=["--auto-exit=false"] + list(options), env={"DISPLAY": display},
                                     path="/usr/bin:/bin")
                try:
                    h.wait_ready()
                    lags, note, spacing = asyncio.run(stream(h, events, rate, length, action))
                finally:
                    # A clean exit: SIGTERM, then the helper's own shutdown.
                    h.proc.terminate()
                    try:
                        h.proc.wait(10)
                    except subprocess.TimeoutExpired:
                        print("WARNING: the helper did not exit on SIGTERM within 10 s")
                    h.stop()
                    events.stop()
                done = [lag * 1000 for lag in lags if lag is not None]
                if not options and action == "move" and rate == 120 and spacing is not None:
                    # The default configuration makes a run per move and falls
                    # behind at 120 Hz: the spacing of the positions shown is
                    # the time of one run through the helper.
                    run_ms = spacing * 1000
                    note += ", one run per %.1f ms" % run_ms
                target, verdict = "", ""
                worst = max(done) if done else float("inf")
                if len(done) < len(lags):
                    note += ", %d never shown" % (len(lags) - len(done))
                if action == "move" and rate == 120 and "--in-process" in options:
                    target, verdict = "worst <= 8.3 ms (quiet machine)", worst <= 8.3
                elif action == "move" and rate == 120 and "--coalesce-moves" in options:
                    target, verdict = "worst <= 2 runs (%.1f ms)" % (2 * run_ms), worst <= 2 * run_ms
                shown = "| %s %d Hz, %g s | %s | %.1f ms | %.1f ms | %.1f ms | %s | %s | %s |" % (
                    "moves" if action == "move" else "wheel", rate, length, " ".join(options) or "(default)",
                    quantile(done, 0.5) if done else float("nan"), quantile(done, 0.99) if done else float("nan"),
                    worst, note, target, "" if verdict == "" else ("met" if verdict else "**missed**"))
                print(shown, flush=True)
    finally:
        desktop.close()  # SIGTERM: Xvfb removes its lock file on the way out
    lock = "/tmp/.X%s-lock" % display[1:]
    if os.path.exists(lock):
        print("WARNING: %s left behind" % lock)


if __name__ == "__main__":
    main()
