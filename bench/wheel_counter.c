/* Counts wheel steps for the lag benchmark: opens a window that covers the
 * whole screen of the display named by DISPLAY (override-redirect, so no
 * window manager is needed), prints "ready" once it is mapped, then one line
 * per button 4 or 5 press: "<button> <count> <seconds>.<nanoseconds>", the
 * time taken from CLOCK_MONOTONIC when the event is read. Every line is
 * flushed at once. Ends when the display goes away or on a signal.
 *
 *   DISPLAY=:N build/bench/wheel_counter
 */
#include <stdio.h>
#include <time.h>

#include <X11/Xlib.h>

int main(void) {
  Display *dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "wheel_counter: cannot open display\n");
    return 1;
  }
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  attrs.event_mask = ButtonPressMask | StructureNotifyMask;
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, (unsigned)DisplayWidth(dpy, screen),
                             (unsigned)DisplayHeight(dpy, screen), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  XMapRaised(dpy, win);

  unsigned long count = 0;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && ev.xmap.window == win) {
      /* Mapped and on top: from here every press under the pointer is ours. */
      XSync(dpy, False);
      printf("ready\n");
      fflush(stdout);
    } else if (ev.type == ButtonPress && (ev.xbutton.button == Button4 || ev.xbutton.button == Button5)) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      ++count;
      printf("%u %lu %lld.%09ld\n", ev.xbutton.button, count, (long long)now.tv_sec, now.tv_nsec);
      fflush(stdout);
    }
  }
}
