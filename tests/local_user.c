/* Plays the person at the desktop on an Xvfb display: sends input through
   Xvfb's own "Xvfb mouse" and "Xvfb keyboard" devices with XTest's device
   requests, so the X server reports it as coming from those devices and not
   from its XTEST devices (which xdotool and libxdo use).

   local_user move | click | key | burst MILLISECONDS | hold MILLISECONDS | down

   move: a small relative pointer motion there and back; click: a press and
   release of button 1; key: a press and release of Shift; burst: pointer
   motion every 10 ms for the given time; hold: the key "c" held for the
   given time (the server's auto-repeat may repeat it); down: prints the
   keycodes the server holds down (from any device), one per line. Exits 0
   once the server has taken everything; 1 with a message on standard error
   otherwise. */
#define _POSIX_C_SOURCE 199309L
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static XDevice *open_device(Display *dpy, const char *name) {
  int count = 0;
  XDeviceInfo *devices = XListInputDevices(dpy, &count);
  XDevice *device = NULL;
  for (int i = 0; i < count && device == NULL; i++) {
    if (strcmp(devices[i].name, name) == 0) device = XOpenDevice(dpy, devices[i].id);
  }
  if (devices) XFreeDeviceList(devices);
  if (device == NULL) {
    fprintf(stderr, "local_user: no input device named \"%s\"\n", name);
    exit(1);
  }
  return device;
}

static void nudge(Display *dpy, XDevice *mouse, int dx) {
  int axes[2] = {dx, 0};
  XTestFakeDeviceMotionEvent(dpy, mouse, True, 0, axes, 2, CurrentTime);
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: local_user move | click | key | burst MILLISECONDS | hold MILLISECONDS | down\n");
    return 1;
  }
  Display *dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "local_user: cannot open display\n");
    return 1;
  }
  int opcode, event, error, major, minor;
  if (!XTestQueryExtension(dpy, &event, &error, &major, &minor) ||
      !XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) {
    fprintf(stderr, "local_user: the X server lacks XTEST or XInputExtension\n");
    return 1;
  }
  const char *action = argv[1];
  if (strcmp(action, "move") == 0) {
    XDevice *mouse = open_device(dpy, "Xvfb mouse");
    nudge(dpy, mouse, 3);
    nudge(dpy, mouse, -3);
  } else if (strcmp(action, "click") == 0) {
    XDevice *mouse = open_device(dpy, "Xvfb mouse");
    XTestFakeDeviceButtonEvent(dpy, mouse, 1, True, NULL, 0, CurrentTime);
    XTestFakeDeviceButtonEvent(dpy, mouse, 1, False, NULL, 0, CurrentTime);
  } else if (strcmp(action, "key") == 0) {
    XDevice *keyboard = open_device(dpy, "Xvfb keyboard");
    unsigned int shift = XKeysymToKeycode(dpy, XK_Shift_L);
    XTestFakeDeviceKeyEvent(dpy, keyboard, shift, True, NULL, 0, CurrentTime);
    XTestFakeDeviceKeyEvent(dpy, keyboard, shift, False, NULL, 0, CurrentTime);
  } else if (strcmp(action, "burst") == 0 && argc == 3) {
    XDevice *mouse = open_device(dpy, "Xvfb mouse");
    double end = now_ms() + atof(argv[2]);
    const struct timespec pause = {0, 10 * 1000 * 1000};
    for (int dx = 1; now_ms() < end; dx = -dx) {
      nudge(dpy, mouse, dx);
      XFlush(dpy);
      nanosleep(&pause, NULL);
    }
  } else if (strcmp(action, "hold") == 0 && argc == 3) {
    XDevice *keyboard = open_device(dpy, "Xvfb keyboard");
    unsigned int c = XKeysymToKeycode(dpy, XK_c);
    XTestFakeDeviceKeyEvent(dpy, keyboard, c, True, NULL, 0, CurrentTime);
    XSync(dpy, False);
    long ms = atol(argv[2]);
    const struct timespec held = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&held, NULL);
    XTestFakeDeviceKeyEvent(dpy, keyboard, c, False, NULL, 0, CurrentTime);
  } else if (strcmp(action, "down") == 0) {
    char keys[32];
    XQueryKeymap(dpy, keys);
    for (int code = 0; code < 256; code++) {
      if (keys[code / 8] & (1 << (code % 8))) printf("%d\n", code);
    }
  } else {
    fprintf(stderr, "local_user: unknown action \"%s\"\n", action);
    return 1;
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return 0;
}
