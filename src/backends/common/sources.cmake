# What every backend shares: the backend interface, the key tables and the
# held keys, the keymaps keys and text are looked up in.
list(APPEND BACKENDS_SOURCES
  src/backends/common/backend.cc
  src/backends/common/held_keys.cc
  src/backends/common/key_code_backend.cc
  src/backends/common/keymap.cc
  src/backends/common/layout_keys.cc
  src/backends/common/text_keymap.cc
)
list(APPEND BACKENDS_TESTS
  src/backends/common/held_keys_test.cc
  src/backends/common/keymap_test.cc
  src/backends/common/layout_keys_test.cc
  src/backends/common/text_keymap_test.cc
)
