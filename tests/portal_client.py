"""A minimal client of the desktop portal's remote desktop, in Python with
Gio: one session with keyboard and pointer and one monitor stream, then
pointer and key events. It proves a test desktop works and takes the
dialog's screenshot; the helper has its own client. Use from one thread."""
import itertools

from gi.repository import GLib

from wayland_desktop import Bus

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"
SCREEN_CAST = "org.freedesktop.portal.ScreenCast"
REQUEST = "org.freedesktop.portal.Request"

KEYBOARD, POINTER = 1, 2
MONITOR = 1


class PortalClient:
    """One bus connection and at most one portal session on it (the
    session ends with the connection)."""

    def __init__(self, address):
        self.bus = Bus(address)
        self.sender = self.bus.conn.get_unique_name()[1:].replace(".", "_")
        self.tokens = itertools.count(1)
        self.session = None

    def close(self):
        self.bus.close()

    def send(self, interface, method, signature, args, options=None):
        """Calls a portal method that answers through a Request object;
        returns a function that waits for its Response and returns
        (response code, results)."""
        token = "orvanta%d" % next(self.tokens)
        path = "%s/request/%s/%s" % (PORTAL_PATH, self.sender, token)
        got = []
        sub = self.bus.conn.signal_subscribe(PORTAL, REQUEST, "Response", path, None, 0,
                                             lambda *a: got.append(a[5].unpack()))
        opts = {"handle_token": GLib.Variant("s", token)}
        opts.update(options or {})
        try:
            self.bus.call(PORTAL, PORTAL_PATH, interface, method,
                          GLib.Variant("(%sa{sv})" % signature, tuple(args) + (opts,)), "(o)")
        except BaseException:
            self.bus.conn.signal_unsubscribe(sub)
            raise

        def response():
            try:
                self.bus.wait("the response to %s.%s" % (interface, method), lambda: got)
            finally:
                self.bus.conn.signal_unsubscribe(sub)
            return got[0]
        return response

    def request(self, interface, method, signature, args, options=None):
        return self.send(interface, method, signature, args, options)()

    def create_session(self):
        code, results = self.request(REMOTE_DESKTOP, "CreateSession", "", [],
                                     {"session_handle_token": GLib.Variant("s", "orvanta")})
        if code == 0:
            self.session = results["session_handle"]
        return code

    def select(self):
        """Keyboard and pointer, and one monitor on the same session."""
        code = self.request(REMOTE_DESKTOP, "SelectDevices", "o", [self.session],
                            {"types": GLib.Variant("u", KEYBOARD | POINTER)})[0]
        if code != 0:
            return code
        return self.request(SCREEN_CAST, "SelectSources", "o", [self.session],
                            {"types": GLib.Variant("u", MONITOR)})[0]

    def start(self):
        """Start: the consent dialog shows. Returns a function that waits
        for the answer: (response code, results)."""
        return self.send(REMOTE_DESKTOP, "Start", "os", [self.session, ""])

    def notify(self, method, signature, *args):
        self.bus.call(PORTAL, PORTAL_PATH, REMOTE_DESKTOP, method,
                      GLib.Variant("(oa{sv}%s)" % signature, (self.session, {}) + args))

    def move_to(self, stream, x, y):
        self.notify("NotifyPointerMotionAbsolute", "udd", stream, float(x), float(y))

    def key(self, keycode, pressed):
        self.notify("NotifyKeyboardKeycode", "iu", keycode, 1 if pressed else 0)
