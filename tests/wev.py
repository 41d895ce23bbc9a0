"""Reading wev, a real Wayland window that prints every event it receives:
its output file parsed into events, and waits for the one a test expects.
Used from the test's own thread only."""
import re

from helperlib import TIMEOUT, wait_for


class Event:
    """One event as wev prints it: "[NN: interface] name: text", with the
    indented lines that follow it joined to the text."""
    HEAD = re.compile(r"^\[(\d+):\s*(\S+)\] (\w+): ?(.*)$")

    def __init__(self, obj, interface, name, text):
        self.obj, self.interface, self.name, self.lines = obj, interface, name, [text]

    def field(self, pattern):
        for line in self.lines:
            m = re.search(pattern, line)
            if m:
                return m.group(1)
        return None

    def __repr__(self):
        return "%s.%s(%s)" % (self.interface, self.name, " | ".join(self.lines))


class Wev:
    """A wev window and its output, read as a list of events."""

    # wev prints these events over several lines, each line written by
    # itself: a key's head line can be read before its "sym:" line.
    LINES = {"key": 2, "modifiers": 4}

    def __init__(self, path):
        self.path = path

    def printed(self):
        """Every event whose head line wev has printed, the last one perhaps
        still missing lines."""
        try:
            with open(self.path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return []
        # The last line may still be coming.
        lines = text.split("\n")[:-1]
        out = []
        for line in lines:
            m = Event.HEAD.match(line)
            if m:
                out.append(Event(int(m.group(1)), m.group(2), m.group(3), m.group(4)))
            elif out and line.startswith(" "):
                out[-1].lines.append(line.strip())
        return out

    def events(self):
        """The events printed whole: a last event whose lines are still
        coming is left out until they are there."""
        out = self.printed()
        if out and len(out[-1].lines) < self.LINES.get(out[-1].name, 1):
            out.pop()
        return out

    def mark(self):
        """The number of events begun so far: events()[mark:] holds only
        events printed after this call."""
        return len(self.printed())

    def wait_released(self, start, timeout=TIMEOUT):
        """Waits until every key and button pressed at or after index `start`
        is up again and the last modifier state shows none held, on each of
        wev's keyboard and pointer objects: then everything a finished case
        sent has been printed, and a mark taken now sees none of it."""
        def held():
            down, mods = set(), {}
            for e in self.events()[start:]:
                if e.name == "modifiers":
                    mods[e.obj] = e.field(r"^depressed: ([0-9a-f]+)")
                    continue
                if e.name == "key":
                    what = ("key", e.obj, e.field(r"key: (\d+); state") or "")
                elif e.name == "button":
                    what = ("button", e.obj, e.field(r"button: (\d+)") or "")
                else:
                    continue
                if re.search(r"state: 1 ", e.lines[0]):
                    down.add(what)
                else:
                    down.discard(what)
            return sorted(down) + sorted(("modifiers", obj, m) for obj, m in mods.items() if m != "00000000")
        try:
            wait_for("every key and button up again", lambda: not held(), timeout)
        except AssertionError:
            raise AssertionError("still held: %r; wev printed:\n%s" %
                                 (held(), "\n".join(map(repr, self.events()[start:]))))

    def wait(self, what, predicate, start=0, timeout=TIMEOUT):
        """Waits for an event at or after index `start` that satisfies
        `predicate`; returns its index."""
        def find():
            events = self.events()
            for i in range(start, len(events)):
                if predicate(events[i]):
                    return i + 1
            return 0
        try:
            return wait_for(what, find, timeout) - 1
        except AssertionError:
            raise AssertionError("wev never showed %s; it printed:\n%s" %
                                 (what, "\n".join(map(repr, self.events()[start:]))))
