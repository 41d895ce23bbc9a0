"""A real KDE Plasma 5.27 desktop on Wayland for tests, all private to one
temp dir: its own session bus (a dbus-daemon of its own, never the
machine's), kwin_wayland with one 1280x800 virtual output, PipeWire and
WirePlumber for the screen-cast streams, xdg-desktop-portal with the KDE
backend, and wev as the focused window that shows what arrives.

Start order, and the sign each step waits for (polled, TIMEOUT each):
  dbus-daemon               its address printed (it listens); a config of
                            our own that starts nothing on demand
  kwin_wayland              its Wayland socket, then org.kde.KWin and
                            org.kde.kglobalaccel on the bus. It runs from a
                            copy: /usr/bin/kwin_wayland carries the file
                            capability cap_sys_resource, which a container's
                            bounding set may lack (exec fails with EPERM);
                            a copy has none.
  pipewire                  pipewire-0 in the runtime dir
  wireplumber               none (nothing needs it ready before a stream
                            starts)
  xdg-permission-store      org.freedesktop.impl.portal.PermissionStore
  xdg-desktop-portal-kde    org.freedesktop.impl.portal.desktop.kde; from
                            its installed path, which kwin's privileged
                            interfaces (fake input, screen cast) are
                            granted to by its desktop file
  xdg-desktop-portal        org.freedesktop.portal.Desktop (it picks the
                            KDE backend from XDG_CURRENT_DESKTOP=KDE)
  wev                       its keyboard entering its window (the focus),
                            then, after kwin's "Window Maximize" shortcut
                            (invoked through kglobalaccel on the bus), its
                            window configured to 1280x800
wev starts after the KDE backend: started before it, wev binds the
backend's extra seat devices and prints every event twice.

What the real portal does here: a client that is not sandboxed (the
helper, and any program the tests start) gets its remote-desktop session
with no dialog at all: Start answers 0 at once. Plasma shows a
notification and a tray item ("Remote Desktop") instead; the tray item's
menu ends the session (end_session()). Everything runs as the user that
runs the tests (root in CI).

Measured here (2 cores): the desktop starts in 1.2-1.7 s with one build
beside it, 2.7-4.1 s at a load average of 16, and stops in 0.2-0.6 s.

A helper test uses it like this (the helper is the portal's client):

    with KdeDesktop() as desktop:
        helper = Helper(args=[...], env=desktop.env())
        ... the first input starts the session, no dialog ...
        ... events from the page arrive in desktop.wev ...
        desktop.end_session()   # the user ends it from the tray

Use from the thread that created it only.
"""
import os
import shutil

from gi.repository import GLib

from wayland_desktop import HEIGHT, PERMISSION_STORE, PORTAL, WIDTH, Desktop

KWIN = "/usr/bin/kwin_wayland"
# kwin grants its privileged interfaces to the program its desktop file
# names, by path: the backend must run from exactly here.
PORTAL_KDE = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"
LIBEXEC = "/usr/libexec"

KWIN_NAME = "org.kde.KWin"
KGLOBALACCEL = "org.kde.kglobalaccel"
PORTAL_BACKEND = "org.freedesktop.impl.portal.desktop.kde"


class KdeDesktop(Desktop):
    """The desktop and its processes; a context manager (stop() on exit)."""

    NAME = "kde"
    PROGRAMS = ["dbus-daemon", "kwin_wayland", "pipewire", "wireplumber", "wev", "stdbuf",
                "xdg-desktop-portal", "xdg-desktop-portal-kde", "xdg-permission-store"]
    PLACES = {"kwin_wayland": KWIN, "xdg-desktop-portal-kde": PORTAL_KDE,
              "xdg-desktop-portal": os.path.join(LIBEXEC, "xdg-desktop-portal"),
              "xdg-permission-store": os.path.join(LIBEXEC, "xdg-permission-store")}
    ENV = {"XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "5",
           # Qt programs draw on kwin.
           "QT_QPA_PLATFORM": "wayland"}
    WAYLAND_DISPLAY = "wayland-kde"

    def launch(self):
        # shutil.copy copies the bytes and the mode, not the capability.
        kwin = self.path("kwin_wayland")
        shutil.copy(KWIN, kwin)
        kwin_log = self.spawn("kwin_wayland", [kwin, "--virtual", "--width", str(WIDTH), "--height", str(HEIGHT),
                                               "--socket", self.WAYLAND_DISPLAY, "--no-lockscreen",
                                               "--no-kactivities"],
                              # kwin is the compositor, not a client of one.
                              env={"WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None})
        self.wait_socket(self.WAYLAND_DISPLAY, kwin_log)
        self.bus.wait_name(KWIN_NAME, kwin_log)
        self.bus.wait_name(KGLOBALACCEL, kwin_log)

        self.wait_socket("pipewire-0", self.spawn("pipewire", ["pipewire"]))
        self.spawn("wireplumber", ["wireplumber"])

        self.bus.wait_name(PERMISSION_STORE, self.spawn("xdg-permission-store", ["xdg-permission-store"]))
        self.bus.wait_name(PORTAL_BACKEND, self.spawn("xdg-desktop-portal-kde", ["xdg-desktop-portal-kde"]))
        self.bus.wait_name(PORTAL, self.spawn("xdg-desktop-portal", ["xdg-desktop-portal"]))

        entered = self.start_wev()
        # Maximized: wev fills the output, so that a position on the screen
        # is the same position in the window.
        self.shortcut("Window Maximize")
        self.wait_maximized(entered)

    def shortcut(self, name):
        """Invokes one of kwin's global shortcuts, as its keys would."""
        self.bus.call(KGLOBALACCEL, "/component/kwin", "org.kde.kglobalaccel.Component", "invokeShortcut",
                      GLib.Variant("(s)", (name,)))

    # -- the tray item of a remote-desktop session ---------------------------

    def session_items(self):
        """The bus names of the portal's tray items ("Remote Desktop", one
        per live remote-desktop session). The backend exports each item on
        a connection of its own, and with no tray (StatusNotifierWatcher) on
        the bus it takes no well-known name: the backend's connections are
        found by its process id. (Others are not asked: a client that reads
        its bus only now and then, like the helper, would hold the call up.)"""
        dbus = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
        backend = dict(self.procs)["xdg-desktop-portal-kde"].pid
        found = []
        for name in self.bus.call(*dbus, "ListNames", None, "(as)")[0]:
            if not name.startswith(":"):
                continue
            try:
                if self.bus.call(*dbus, "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                 "(u)")[0] != backend:
                    continue
                title = self.bus.call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                      GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Title")), "(v)")[0]
            except GLib.Error:
                continue  # not a tray item, or gone meanwhile
            if title == "Remote Desktop":
                found.append(name)
        return found

    def end_session(self):
        """Ends the one remote-desktop session there is as its user does:
        "End" in its tray item's menu (the menu a tray shows, through the
        item's com.canonical.dbusmenu object)."""
        items = self.bus.wait("the portal's tray item of exactly one session",
                              lambda: (lambda found: len(found) == 1 and found)(self.session_items()))
        menu = self.bus.call(items[0], "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")[0]
        layout = self.bus.call(items[0], menu, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")[1]
        ids = [child[0] for child in layout[2] if child[1].get("label") == "End"]
        if not ids:
            raise AssertionError("no \"End\" in the tray item's menu: %r" % (layout,))
        self.bus.call(items[0], menu, "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("s", ""), 0)))
