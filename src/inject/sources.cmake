# The in-process injectors (libxdo on X11, the compositor's virtual devices,
# the desktop portal) and what only they use.
set(INJECT_SOURCES
  src/inject/layout_keys.cc
  src/inject/portal_input.cc
  src/inject/restore_token_file.cc
  src/inject/spare_keycodes.cc
  src/inject/text_keymap.cc
  src/inject/typable_keysyms.cc
  src/inject/wayland_input.cc
  src/inject/xdo_injector.cc
  src/inject/xtest_keyboard.cc
)
set(INJECT_TESTS
  src/inject/layout_keys_test.cc
  src/inject/restore_token_file_test.cc
  src/inject/spare_keycodes_test.cc
  src/inject/text_keymap_test.cc
  src/inject/typable_keysyms_test.cc
  src/inject/xtest_keyboard_test.cc
)
