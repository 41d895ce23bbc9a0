"""How many characters outside ASCII reach a busy window: the helper types a
fixed text through xdotool (the default) and in-process (--in-process) into
an xterm on Xvfb that copies what it receives to a file, and the received
text is compared with the sent one.

Two ways of keeping the window busy:
  load     N processes spinning on the CPU at the window's priority while
           the text is typed (the window handles its events late, as under
           a busy desktop)
  stopped  the window is stopped (SIGSTOP) while the text is typed and
           continued afterwards: it reads everything, the keymap included,
           only once typing has ended (the extreme of a late reader)

    /usr/bin/python3 bench/typing_loss.py [--rounds 5] [--spinners 4]

The text goes as one clipboard "type" message, and again as key messages
(a down and an up per character, as a browser sends them). Prints, per mode,
way and form, the characters sent, those that arrived (the longest common
subsequence of sent and received), and the loss in percent.
Starts its own Xvfb, xterm and build/orvanta-helper; needs xvfb, xterm,
xdotool and libxdo3.
"""
import argparse
import difflib
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from desktops import X11Desktop, become_subreaper  # noqa: E402
from helperlib import Page  # noqa: E402
from test_in_process import READY  # noqa: E402

# Every character but the spaces is missing from Xvfb's US keymap.
TEXT = "Gr\u00f6\u00dfe fa\u00e7ade na\u00efve caf\u00e9 d\u00e9j\u00e0 sm\u00f6rg\u00e5sbord \u00e6\u00f8 \u0153uvre \u20ac \u2713 "
MODES = (("xdotool", []), ("in-process", ["--in-process"]))


def settle(path, start, quiet=1.5, limit=120):
    """Waits until the file stops growing for `quiet` seconds; returns what
    was added after `start`."""
    last, changed = -1, time.monotonic()
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        size = os.path.getsize(path)
        if size != last:
            last, changed = size, time.monotonic()
        elif time.monotonic() - changed >= quiet:
            break
        time.sleep(0.1)
    with open(path, "rb") as f:
        f.seek(start)
        return f.read().decode("utf-8", "replace")


def arrived(sent, received):
    matcher = difflib.SequenceMatcher(None, sent, received, autojunk=False)
    return sum(block.size for block in matcher.get_matching_blocks())


def as_keys(text):
    out = []
    for c in text:
        code = "Space" if c == " " else "KeyE"
        out.append({"type": "key", "action": "down", "key": c, "code": code, "modifiers": {}})
        out.append({"type": "key", "action": "up", "key": c, "code": code, "modifiers": {}})
    return out


def run(desktop, xterm, path, args, way, form, rounds, spinners):
    helper = desktop.start_helper(["--auto-exit=false"] + args, {"LANG": "C.UTF-8"})
    helper.wait_ready()
    if args:
        helper.wait_log(READY)
    sent = received = 0
    session = Page(helper)
    try:
        for r in range(rounds):
            start = os.path.getsize(path)
            spin = []
            if way == "load":
                spin = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(spinners)]
            else:
                os.kill(xterm.pid, signal.SIGSTOP)
            try:
                if form == "text":
                    session.send({"type": "clipboard", "action": "type", "text": TEXT})
                else:
                    for message in as_keys(TEXT):
                        session.send(message)
                # The text is typed once the helper has logged its next message.
                session.send({"type": "control", "action": "round-%d" % r})
                helper.wait_log("Control: round-%d" % r, timeout=300)
            finally:
                for p in spin:
                    p.kill()
                    p.wait()
                if way == "stopped":
                    os.kill(xterm.pid, signal.SIGCONT)
            got = settle(path, start)
            sent += len(TEXT)
            received += arrived(TEXT, got)
    finally:
        session.close()
        helper.stop()
    return sent, received


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--spinners", type=int, default=4)
    opts = parser.parse_args()
    become_subreaper()
    desktop = X11Desktop()
    try:
        desktop.start_xvfb()
        path = os.path.join(desktop.tmp, "typed.txt")
        desktop.start_xterm("orvanta-typing-loss", path, raw=True, utf8=True)
        xterm = desktop.procs[-1]
        print("| mode | window | sent as | sent | arrived | lost |")
        print("|---|---|---|---:|---:|---:|")
        for way in ("load", "stopped"):
            for form in ("text", "keys"):
                for mode, args in MODES:
                    sent, got = run(desktop, xterm, path, args, way, form, opts.rounds, opts.spinners)
                    print("| %s | %s | %s | %d | %d | %.1f%% |" %
                          (mode, way, form, sent, got, 100.0 * (sent - got) / sent), flush=True)
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
