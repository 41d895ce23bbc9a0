# The desktop watchers and services: the X11 input devices and screen, the
# login manager's signals, and the notifications that ask about origins.
set(DESKTOP_SOURCES
  src/desktop/input_device_watcher.cc
  src/desktop/login_monitor.cc
  src/desktop/notification_consent.cc
  src/desktop/screen_size_watcher.cc
  src/desktop/x11_watcher.cc
)
set(DESKTOP_TESTS
)
