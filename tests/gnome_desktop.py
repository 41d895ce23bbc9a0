"""A real GNOME-on-Wayland desktop for tests, all private to one temp dir:
its own session bus (a dbus-daemon of its own, never the machine's), headless
mutter with one 1280x800 virtual monitor, PipeWire and WirePlumber for the
screen-cast streams, xdg-desktop-portal with the GNOME backend, and wev as
the focused window that shows what arrives. The portal's consent dialog is a
real GTK window; accept_dialog() and decline_dialog() answer it with keys
sent through mutter's own remote-desktop D-Bus API. What it shares with
the KDE desktop (the bus, the processes, wev) is in tests/wayland_desktop.py.

Start order, and the sign each step waits for (polled, TIMEOUT each):
  dbus-daemon               its address printed (it listens); a config of
                            our own that starts nothing on demand
  mutter                    its Wayland socket, then org.gnome.Mutter
                            .RemoteDesktop and .ScreenCast on the bus; then
                            our own mutter remote-desktop session, whose
                            virtual keyboard gives the headless seat its
                            first input device (no device, no focus)
  pipewire                  pipewire-0 in the runtime dir
  wireplumber               none (nothing needs it ready before a stream
                            starts); it must still be running at the end
  xdg-permission-store      org.freedesktop.impl.portal.PermissionStore
  xdg-desktop-portal-gnome  org.freedesktop.impl.portal.desktop.gnome
  xdg-desktop-portal        org.freedesktop.portal.Desktop (it picks the
                            GNOME backend from XDG_CURRENT_DESKTOP=GNOME)
  wev                       its keyboard entering its window (the focus),
                            then, after mutter's Super+Up, its window
                            configured to 1280x800 (maximized, so that a
                            position on the monitor is the same in wev)
Everything runs as the user that runs the tests (root in CI: mutter, the
portal and GTK accept it). Each process has its own process group, killed
at stop(). The dialog shows when wev's keyboard leaves (the dialog took the
focus) and is gone when it enters again.

What the real portal does here: Escape ("Cancel") and the window
manager's close (Alt+F4) both answer 1; a client that leaves its bus while
the dialog shows closes the dialog; without PipeWire the dialog still
shows and, after consent, Start answers 2. WirePlumber is not needed for
mutter's streams (everything above also works without it); it runs as on
a real desktop.

Measured here (2 cores, 5 runs each): the desktop starts in 0.33-0.48 s
quiet, 0.51-0.77 s with both cores busy, and stops in 0.05-0.14 s. From
the portal's Start call to its Response, with the focus back on wev, an
accepted dialog takes 0.34-0.56 s (0.42-0.71 s busy), a declined one
0.05-0.15 s.

A helper test uses it like this (the helper is the portal's client):

    with GnomeDesktop() as desktop:
        helper = Helper(args=[...], env=desktop.env())
        before = desktop.mark()
        ... the first browser session: the helper calls Start ...
        desktop.accept_dialog(before)   # or decline_dialog / close_dialog
        ... events from the page arrive in desktop.wev ...

Use from the thread that created it only.
"""
import os
import shutil
import subprocess

from gi.repository import GLib

from helperlib import TIMEOUT
from wayland_desktop import HEIGHT, PERMISSION_STORE, PORTAL, SYSTEM_PATH, WIDTH, Desktop

LIBEXEC = "/usr/libexec"
MONITOR = "Meta-0"  # mutter's name for its first virtual monitor

MUTTER_REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"
MUTTER_SCREEN_CAST = "org.gnome.Mutter.ScreenCast"
PORTAL_BACKEND = "org.freedesktop.impl.portal.desktop.gnome"

# GTK's switch takes its new state at the end of its animation: a "Share"
# pressed during it would share without input.
SETTINGS = """\
[org/gnome/desktop/interface]
enable-animations=false
"""

# X keysyms of the keys that answer the dialog.
SHIFT_L, ALT_L, SUPER_L, ESCAPE, TAB, SPACE, LETTER_S, UP, F4, RETURN = \
    0xFFE1, 0xFFE9, 0xFFEB, 0xFF1B, 0xFF09, 0x20, 0x73, 0xFF52, 0xFFC1, 0xFF0D


def mutter_major():
    """The major version of the mutter on PATH (43 on Debian 12, 48 on 13)."""
    out = subprocess.run([shutil.which("mutter", path=SYSTEM_PATH), "--version"], capture_output=True,
                         text=True, timeout=TIMEOUT).stdout
    words = out.split()
    return int(words[1].split(".")[0]) if len(words) > 1 and words[1][:1].isdigit() else 0


class GnomeDesktop(Desktop):
    """The desktop and its processes; a context manager (stop() on exit).
    Without `pipewire`, neither PipeWire nor WirePlumber runs: the dialog
    still shows, and after consent the portal's Start answers 2."""

    NAME = "gnome"
    PROGRAMS = ["dbus-daemon", "mutter", "pipewire", "wireplumber", "wev", "stdbuf",
                "xdg-desktop-portal", "xdg-desktop-portal-gnome", "xdg-permission-store"]
    PLACES = {name: os.path.join(LIBEXEC, name)
              for name in ("xdg-desktop-portal", "xdg-desktop-portal-gnome", "xdg-permission-store")}
    ENV = {"XDG_CURRENT_DESKTOP": "GNOME",
           # No dconf service: settings from a file of ours (SETTINGS).
           "GSETTINGS_BACKEND": "keyfile"}
    WAYLAND_DISPLAY = "wayland-gnome"

    def __init__(self, pipewire=True):
        self.pipewire = pipewire
        self.mutter = mutter_major()
        super().__init__()

    def launch(self):
        os.makedirs(self.path("config", "glib-2.0", "settings"))
        with open(self.path("config", "glib-2.0", "settings", "keyfile"), "w") as f:
            f.write(SETTINGS)
        mutter_log = self.spawn("mutter", ["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                                           "%dx%d" % (WIDTH, HEIGHT), "--wayland-display", self.WAYLAND_DISPLAY])
        self.wait_socket(self.WAYLAND_DISPLAY, mutter_log)
        self.bus.wait_name(MUTTER_REMOTE_DESKTOP, mutter_log)
        self.bus.wait_name(MUTTER_SCREEN_CAST, mutter_log)
        # Headless mutter has no input devices until a virtual one exists:
        # our keyboard gives the seat one, so that windows get the focus.
        self.open_keyboard()

        if self.pipewire:
            self.wait_socket("pipewire-0", self.spawn("pipewire", ["pipewire"]))
            self.spawn("wireplumber", ["wireplumber"])

        self.bus.wait_name(PERMISSION_STORE, self.spawn("xdg-permission-store", ["xdg-permission-store"]))
        self.bus.wait_name(PORTAL_BACKEND, self.spawn("xdg-desktop-portal-gnome", ["xdg-desktop-portal-gnome"]))
        self.bus.wait_name(PORTAL, self.spawn("xdg-desktop-portal", ["xdg-desktop-portal"]))
        # 1 on Debian 12 (GNOME 43), 2 on Debian 13 (GNOME 48): their dialogs
        # differ.
        self.version = self.portal_version()

        entered = self.start_wev()
        # Maximized (mutter's own Super+Up): wev fills the monitor, so that a
        # position on the screen is the same position in the window.
        self.tap(SUPER_L, UP)
        self.wait_maximized(entered)

    # -- focus and the consent dialog --------------------------------------

    def open_keyboard(self):
        """mutter's remote-desktop session for our keys, kept for the
        desktop's life (it dies with its bus connection)."""
        self.keyboard = self.bus.call(MUTTER_REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop",
                                      MUTTER_REMOTE_DESKTOP, "CreateSession", None, "(o)")[0]
        self.bus.call(MUTTER_REMOTE_DESKTOP, self.keyboard, MUTTER_REMOTE_DESKTOP + ".Session", "Start")
        # A new virtual device's first event can be lost.
        self.tap(SHIFT_L)

    def key(self, keysym, pressed):
        self.bus.call(MUTTER_REMOTE_DESKTOP, self.keyboard, MUTTER_REMOTE_DESKTOP + ".Session",
                      "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, pressed)))

    def tap(self, *keysyms):
        """Presses the keys in order, then releases them in reverse."""
        for k in keysyms:
            self.key(k, True)
        for k in reversed(keysyms):
            self.key(k, False)

    def wait_dialog(self, since):
        """Waits for the dialog to take the focus from wev (wev's keyboard
        leaves after `since`); returns the index of that event."""
        return self.wev.wait("the consent dialog taking the focus", self.focus_left, since)

    def accept_dialog(self, since, remember=None, monitor=None):
        """Waits for the dialog (wev's keyboard leaving after event index
        `since`, taken with mark() before the portal's Start), turns on
        "Allow remote interaction" and presses "Share"; then waits for wev
        to have the focus again.

        GNOME 43's dialog (a session with a monitor stream) starts with the
        focus on the monitor list. From GNOME 48 on, the focus starts on the
        switch, or, when the session asked to be remembered (`persist_mode`),
        on "Remember This Selection" above it; after the switch come the
        monitor (only for a session with a monitor stream), "Cancel" and
        "Share". None: as the helper asks, which on a version 2 portal is a
        remembered session through the input stream, without a monitor."""
        if self.mutter < 48:
            # Tab: from the monitor list to the switch.
            self.answer_dialog(since, [TAB], [SPACE], [ALT_L, LETTER_S])
            return
        if remember is None:
            remember = self.version >= 2
        if monitor is None:
            monitor = self.version < 2
        self.answer_dialog(since, *([[TAB]] if remember else []), [SPACE], *([[TAB]] * (3 if monitor else 2)),
                           [RETURN])

    def share_without_input(self, since):
        """As accept_dialog(), but presses "Share" with "Allow remote
        interaction" left off: the portal gives no devices. Debian 12's
        dialog only: where the helper asks for no screen (the input stream),
        GNOME 48's "Share" does nothing with the switch off."""
        self.answer_dialog(since, [ALT_L, LETTER_S])

    def decline_dialog(self, since):
        """As accept_dialog(), but presses Escape ("Cancel"): the portal
        answers 1."""
        self.answer_dialog(since, [ESCAPE])

    def close_dialog(self, since):
        """As accept_dialog(), but closes the dialog's window with mutter's
        Alt+F4: the portal answers 1."""
        self.answer_dialog(since, [ALT_L, F4])

    def answer_dialog(self, since, *taps):
        left = self.wait_dialog(since)
        self.tap(SHIFT_L)  # may be lost: the dialog's first key
        for keys in taps:
            self.tap(*keys)
        self.wev.wait("the focus back on wev after the dialog", self.focus_entered, left)

    def screenshot(self, png, crop=(0, 0, 0, 0)):
        """Writes the monitor's picture to `png`, less `crop` pixels (left,
        top, right, bottom): mutter's own screen cast of the monitor, one
        frame of it through PipeWire and GStreamer (gstreamer1.0-pipewire,
        gstreamer1.0-tools). Not used by the tests."""
        path = self.bus.call(MUTTER_SCREEN_CAST, "/org/gnome/Mutter/ScreenCast", MUTTER_SCREEN_CAST,
                             "CreateSession", GLib.Variant("(a{sv})", ({},)), "(o)")[0]
        session = MUTTER_SCREEN_CAST + ".Session"
        stream = self.bus.call(MUTTER_SCREEN_CAST, path, session, "RecordMonitor",
                               GLib.Variant("(sa{sv})", (MONITOR, {})), "(o)")[0]
        nodes = []
        sub = self.bus.conn.signal_subscribe(MUTTER_SCREEN_CAST, MUTTER_SCREEN_CAST + ".Stream",
                                             "PipeWireStreamAdded", stream, None, 0,
                                             lambda *a: nodes.append(a[5].unpack()[0]))
        try:
            self.bus.call(MUTTER_SCREEN_CAST, path, session, "Start")
            self.bus.wait("mutter's screen-cast stream", lambda: nodes)
            subprocess.run([shutil.which("gst-launch-1.0", path=SYSTEM_PATH), "-q", "pipewiresrc",
                            "path=%d" % nodes[0], "num-buffers=1", "!", "videocrop", "left=%d" % crop[0],
                            "top=%d" % crop[1], "right=%d" % crop[2], "bottom=%d" % crop[3], "!",
                            "videoconvert", "!", "video/x-raw,format=RGB", "!", "pngenc", "!",
                            "filesink", "location=" + png], env=self.base_env, check=True, timeout=TIMEOUT)
        finally:
            self.bus.conn.signal_unsubscribe(sub)
            self.bus.call(MUTTER_SCREEN_CAST, path, session, "Stop")
