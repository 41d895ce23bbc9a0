"""Takes docs/portal-dialog.png: the portal's consent dialog as it shows on
the GNOME test desktop, cropped to the dialog. Run by hand from tests/
(`/usr/bin/python3 take_dialog_screenshot.py`); it needs
gstreamer1.0-pipewire and gstreamer1.0-tools besides the desktop's programs."""
import os

from gnome_desktop import GnomeDesktop
from portal_client import PortalClient

OUT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "docs", "portal-dialog.png")
# The dialog sits in the middle of the 1280x800 monitor: 520x300 at 380,250,
# with a margin of 20.
CROP = (360, 230, 360, 230)


def main():
    with GnomeDesktop() as desktop:
        client = PortalClient(desktop.address)
        try:
            client.create_session()
            client.select()
            mark = desktop.mark()
            answer = client.start()
            desktop.wait_dialog(mark)
            desktop.screenshot(OUT, CROP)
            desktop.decline_dialog(mark)
            answer()
        finally:
            client.close()
    print(OUT)


if __name__ == "__main__":
    main()
