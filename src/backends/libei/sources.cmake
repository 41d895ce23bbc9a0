# The portal's input stream spoken with libei (loaded at run time), and the
# choice between it and the portal's Notify calls.
list(APPEND BACKENDS_SOURCES
  src/backends/libei/device_regions.cc
  src/backends/libei/ei_sender.cc
  src/backends/libei/libei_library.cc
  src/backends/libei/portal_route.cc
)
list(APPEND BACKENDS_TESTS
  src/backends/libei/device_regions_test.cc
  src/backends/libei/portal_route_test.cc
)
# Where libei's development files are installed (Debian 13), the helper's own
# declarations of libei are checked against its header; nothing links it.
pkg_check_modules(LIBEI QUIET libei-1.0)
if(LIBEI_FOUND)
  list(APPEND BACKENDS_TESTS src/backends/libei/libei_declarations_test.cc)
  set_source_files_properties(src/backends/libei/libei_declarations_test.cc PROPERTIES
    INCLUDE_DIRECTORIES "${LIBEI_INCLUDE_DIRS}")
endif()
