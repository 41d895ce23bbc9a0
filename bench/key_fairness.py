"""How long a bystander page's key waits while another page floods keys, on
Xvfb with the real xdotool.

    /usr/bin/python3 bench/key_fairness.py [--seconds 20] [helper options...]

Starts its own Xvfb (tests/desktops.py's X11Desktop) and the helper, with a
PATH whose `xdotool` notes each run's start (wall clock, ns) and arguments in
a file and then runs /usr/bin/xdotool. One page sends "a" key-down/key-up
pairs at 400 a second, more than the runs keep up with; a second page sends
a "b" press every second (its own runs never backlog). The wait of each "b" is from its send to the start
of its `keydown` run; printed as p50, p99 and the worst, with the number of
the flooding page's runs meanwhile.
"""
import asyncio
import json
import os
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import helperlib  # noqa: E402
from desktops import X11Desktop  # noqa: E402

WRAPPER = """#!/bin/sh
echo "$(date +%%s%%N) $*" >> %s
exec /usr/bin/xdotool "$@"
"""


def key(action, k, code):
    return json.dumps({"type": "key", "action": action, "key": k, "code": code,
                       "ctrl": False, "shift": False, "alt": False, "meta": False})


async def run(helper, seconds):
    async with helper.connect() as flood, helper.connect() as bystander:
        await flood.recv()
        await bystander.recv()
        stop = time.monotonic() + seconds

        async def flooding():
            while time.monotonic() < stop:
                await flood.send(key("down", "a", "KeyA"))
                await flood.send(key("up", "a", "KeyA"))
                await asyncio.sleep(0.005)

        async def standing_by():
            sent = []
            await asyncio.sleep(0.5)  # the flood's backlog first
            while time.monotonic() < stop:
                sent.append(time.time_ns())
                await bystander.send(key("down", "b", "KeyB"))
                await bystander.send(key("up", "b", "KeyB"))
                await asyncio.sleep(1.0)
            return sent

        _, sent = await asyncio.gather(flooding(), standing_by())
        return sent


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


def main():
    args = sys.argv[1:]
    seconds = 20.0
    if args[:1] == ["--seconds"]:
        seconds = float(args[1])
        args = args[2:]
    desktop = X11Desktop()
    display = desktop.start_xvfb()
    tools = tempfile.mkdtemp(prefix="orvanta-fairness-")
    runs = os.path.join(tools, "runs")
    with open(os.path.join(tools, "xdotool"), "w") as f:
        f.write(WRAPPER % runs)
    os.chmod(os.path.join(tools, "xdotool"), stat.S_IRWXU)
    h = helperlib.Helper(args=["--auto-exit=false"] + args, env={"DISPLAY": display}, path=tools + ":/usr/bin:/bin")
    try:
        h.wait_ready()
        sent = asyncio.run(run(h, seconds))
        # The bystander's last presses may still wait behind the backlog.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            with open(runs) as f:
                started = [int(line.split()[0]) for line in f if line.split()[1:2] == ["keydown"]
                           and line.split()[-1] == "b"]
            if len(started) >= len(sent):
                break
            time.sleep(0.2)
        with open(runs) as f:
            flood_runs = sum(1 for line in f if line.split()[-1] == "a")
    finally:
        h.proc.terminate()
        h.proc.wait(10)
        desktop.close()
    waits = [(s - t) / 1e6 for t, s in zip(sent, started)]
    print("Bystander's key wait under a flooding page (%s, %d presses, %d flooding runs, load %.1f): "
          "p50 %.1f ms, p99 %.1f ms, worst %.1f ms; %d of %d presses seen" %
          (" ".join(args) or "xdotool", len(sent), flood_runs, os.getloadavg()[0], percentile(waits, 50),
           percentile(waits, 99), max(waits), len(started), len(sent)))


if __name__ == "__main__":
    main()
