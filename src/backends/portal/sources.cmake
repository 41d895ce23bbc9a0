# The desktop portal's remote desktop session, with its restore token file.
list(APPEND BACKENDS_SOURCES
  src/backends/portal/portal_input.cc
  src/backends/portal/restore_token_file.cc
  src/backends/portal/typable_keysyms.cc
)
list(APPEND BACKENDS_TESTS
  src/backends/portal/restore_token_file_test.cc
  src/backends/portal/typable_keysyms_test.cc
)
