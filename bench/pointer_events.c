/* What the X server reports of the pointer, for the lag benchmark: opens a
 * window that covers the whole screen of the display named by DISPLAY
 * (override-redirect, so no window manager is needed), prints "ready" once
 * it is mapped, then one line per event, with the time taken from
 * CLOCK_MONOTONIC when the event is read (a blocking read, no polling):
 *   "motion <x> <y> <seconds>.<nanoseconds>" for every pointer position,
 *   "wheel <button> <count> <seconds>.<nanoseconds>" for every button 4 or 5
 *   press, counted.
 * Every line is flushed at once. Ends when the display goes away or on a
 * signal.
 *
 *   DISPLAY=:N build/bench/pointer_events
 */
#include <stdio.h>
#include <time.h>

#include <X11/Xlib.h>

static void stamp(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  printf(" %lld.%09ld\n", (long long)now.tv_sec, now.tv_nsec);
  fflush(stdout);
}

int main(void) {
  Display *dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "pointer_events: cannot open display\n");
    return 1;
  }
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  attrs.event_mask = ButtonPressMask | PointerMotionMask | StructureNotifyMask;
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, (unsigned)DisplayWidth(dpy, screen),
                             (unsigned)DisplayHeight(dpy, screen), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  XMapRaised(dpy, win);

  unsigned long count = 0;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && ev.xmap.window == win) {
      /* Mapped and on top: from here every event under the pointer is ours. */
      XSync(dpy, False);
      printf("ready\n");
      fflush(stdout);
    } else if (ev.type == MotionNotify) {
      printf("motion %d %d", ev.xmotion.x_root, ev.xmotion.y_root);
      stamp();
    } else if (ev.type == ButtonPress && (ev.xbutton.button == Button4 || ev.xbutton.button == Button5)) {
      ++count;
      printf("wheel %u %lu", ev.xbutton.button, count);
      stamp();
    }
  }
}
