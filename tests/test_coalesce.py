"""--coalesce-moves: while a slow injection tool runs, the session reads ahead,
and of a burst of queued pointer moves only the newest is made; every other
message keeps its place, and the browser's close is handled after everything
it sent before. Without the option every move is made."""
import asyncio
import json
import unittest

from helperlib import HelperTestCase, run

XDPYINFO = "  dimensions:    1280x800 pixels (325x203 millimeters)\n"
WIDTH, HEIGHT = 1280, 800
# The lines a session's message loop and its end log.
LOGGED = ("Control: ", "Parse error: ", "Unknown message type: ", "Coalesced ", "Browser disconnected: ")


def move(i):
    return {"type": "mouse", "action": "move", "x": i / 100, "y": i / 200}


def at(i):
    """The xdotool move run for move(i)'s position."""
    return ["xdotool", "mousemove", "--screen", "0", str(int(WIDTH * (i / 100))), str(int(HEIGHT * (i / 200)))]


class CoalesceTest(HelperTestCase):
    def start_slow(self, sleep, args=()):
        self.tools.add("xdpyinfo", output=XDPYINFO)
        self.tools.add("xdotool", sleep=sleep)
        h = self.start(args=args, env={"DISPLAY": ":99"})
        self.tools.clear()  # forget the start-up probes
        return h

    def burst(self, h, burst, expect_runs):
        """Sends move(1), waits until its (slow) run has begun, then sends
        `burst` at once and closes the session. Returns the runs recorded and
        the log once the session has ended; `expect_runs` None leaves the
        number of runs to the caller."""
        async def go():
            async with h.connect() as ws:
                self.assertEqual(json.loads(await ws.recv())["type"], "hello")
                await ws.send(json.dumps(move(1)))
                loop = asyncio.get_running_loop()
                await loop.run_in_executor(None, self.tools.wait_runs, 1)
                for m in burst:
                    await ws.send(m if isinstance(m, str) else json.dumps(m))
        run(go())
        msgs = h.wait_log("Browser disconnected: close 1000 received")
        # Every run ends before the session goes on to its disconnect line.
        runs = self.tools.runs_text()
        if expect_runs is not None:
            self.assertEqual(len(runs), expect_runs, runs)
        start = len(msgs) - msgs[::-1].index("Browser connected")
        return runs, [m for m in msgs[start:] if m.startswith(LOGGED)]

    def test_stale_moves_are_skipped(self):
        h = self.start_slow(0.3, ["--coalesce-moves"])
        burst = (
            [move(i) for i in range(2, 11)]
            + [{"type": "control", "action": "mid"}]
            + [move(i) for i in range(11, 16)]
            + ["not json"]
            + [move(16), move(17)]
            + [{"type": "mouse", "action": "down", "x": 0.17, "y": 0.085},
               {"type": "mouse", "action": "up", "x": 0.5, "y": 0.5},
               {"type": "key", "action": "down", "key": "a", "code": "KeyA"},
               {"type": "Pointer"}]
            + [move(i) for i in range(18, 21)]
        )
        want = [
            at(1),
            at(10),
            at(15),
            at(17),
            at(17),
            ["xdotool", "mousedown", "1"],
            ["xdotool", "mouseup", "1"],
            ["xdotool", "keydown", "a"],
            at(20),
            ["xdotool", "keyup", "a"],  # still held when the session ended
        ]
        runs, lines = self.burst(h, burst, len(want))
        self.assertEqual(runs, want)
        self.assertEqual(lines[0], "Control: mid")
        self.assertTrue(lines[1].startswith("Parse error: "), lines)
        self.assertEqual(lines[2:], [
            "Unknown message type: Pointer",
            "Coalesced 15 pointer moves",
            "Browser disconnected: close 1000 received",
        ])

    def test_queued_wheel_steps_become_fewer_runs_of_every_step(self):
        h = self.start_slow(0.3, ["--coalesce-moves"])
        scroll = {"type": "mouse", "action": "scroll", "x": 0.5, "y": 0.5, "deltaY": 120}
        runs, lines = self.burst(h, [scroll] * 30, None)
        self.assertEqual(runs[0], at(1))
        steps = 0
        clicks = 0
        for run in runs[1:]:
            if run[1] == "mousemove":
                self.assertEqual(run, ["xdotool", "mousemove", "--screen", "0", "640", "400"])
                continue
            clicks += 1
            if run == ["xdotool", "click", "5"]:
                steps += 1
            else:
                self.assertEqual(run[:3] + run[4:], ["xdotool", "click", "--repeat", "--delay", "1", "5"], run)
                steps += int(run[3])
        self.assertEqual(steps, 30, runs)
        self.assertLess(clicks, 30, runs)
        # Every step that went into an earlier step's run is counted.
        self.assertIn("Coalesced %d wheel steps into earlier runs" % (30 - clicks), lines)

    def test_every_move_runs_without_the_option(self):
        h = self.start_slow(0.1)
        burst = [move(i) for i in range(2, 9)] + [
            {"type": "control", "action": "mid"},
            {"type": "mouse", "action": "down", "x": 0.08, "y": 0.04},
        ]
        want = [at(i) for i in range(1, 9)] + [at(8), ["xdotool", "mousedown", "1"]]
        runs, lines = self.burst(h, burst, len(want))
        self.assertEqual(runs, want)
        self.assertEqual(lines, ["Control: mid", "Browser disconnected: close 1000 received"])


if __name__ == "__main__":
    unittest.main()
