# X11: xdotool runs, in-process libxdo, and the XTEST keyboard with its
# spare keycodes.
list(APPEND BACKENDS_SOURCES
  src/backends/x11/in_process_injection.cc
  src/backends/x11/spare_keycodes.cc
  src/backends/x11/x11_backend.cc
  src/backends/x11/x11_keys.cc
  src/backends/x11/xdo_injector.cc
  src/backends/x11/xtest_keyboard.cc
)
list(APPEND BACKENDS_TESTS
  src/backends/x11/spare_keycodes_test.cc
  src/backends/x11/xtest_keyboard_test.cc
)
