# The desktop watchers: the X11 input devices and screen, and the login
# manager's signals.
set(DESKTOP_SOURCES
  src/desktop/input_device_watcher.cc
  src/desktop/login_monitor.cc
  src/desktop/screen_size_watcher.cc
  src/desktop/x11_watcher.cc
)
set(DESKTOP_TESTS
)
