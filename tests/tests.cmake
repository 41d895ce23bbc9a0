# Process-level tests start the real binary; they need Debian's python3 with
# python3-websockets.
set(ORVANTA_PYTHON /usr/bin/python3)

function(orvanta_process_test name)
  add_test(NAME ${name}
    COMMAND ${ORVANTA_PYTHON} -m unittest -v ${name}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "ORVANTA_HELPER_BIN=$<TARGET_FILE:orvanta-helper>;PYTHONDONTWRITEBYTECODE=1"
    TIMEOUT 300)
endfunction()

# The person at the desktop, for the local-activity tests: input through
# Xvfb's own devices with XTest (libxtst-dev, libxi-dev).
enable_language(C)
pkg_check_modules(LOCAL_USER_X REQUIRED IMPORTED_TARGET x11 xi xtst)
add_executable(local_user tests/local_user.c)
target_link_libraries(local_user PRIVATE PkgConfig::LOCAL_USER_X)
# A test tool, not code under test: Xlib's own allocations are no finding.
target_compile_options(local_user PRIVATE -fno-sanitize=all)
target_link_options(local_user PRIVATE -fno-sanitize=all)

# A libXi.so.6 without XInput2's functions, for the test of a system where
# local activity detection cannot load what it needs.
add_library(stub_xi SHARED tests/stub_library.c)
set_target_properties(stub_xi PROPERTIES OUTPUT_NAME Xi SUFFIX .so.6
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stub-xi)
target_compile_options(stub_xi PRIVATE -fno-sanitize=all)
target_link_options(stub_xi PRIVATE -fno-sanitize=all)
# The same as a libsystemd.so.0 without sd-bus's functions, for the tests of
# a system where the desktop bus routes cannot load what they need.
add_library(stub_systemd SHARED tests/stub_library.c)
set_target_properties(stub_systemd PROPERTIES OUTPUT_NAME systemd SUFFIX .so.0
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stub-systemd)
target_compile_options(stub_systemd PRIVATE -fno-sanitize=all)
target_link_options(stub_systemd PRIVATE -fno-sanitize=all)
# And as a libxdo.so.3 without libxdo's functions, for the test of a library
# that is there at start-up but cannot be used when the first page connects.
add_library(stub_xdo SHARED tests/stub_library.c)
set_target_properties(stub_xdo PROPERTIES OUTPUT_NAME xdo SUFFIX .so.3
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stub-xdo)
target_compile_options(stub_xdo PRIVATE -fno-sanitize=all)
target_link_options(stub_xdo PRIVATE -fno-sanitize=all)
# And as a libei.so.1 without libei's functions: a portal with an input
# stream that the helper cannot speak.
add_library(stub_ei SHARED tests/stub_library.c)
set_target_properties(stub_ei PROPERTIES OUTPUT_NAME ei SUFFIX .so.1
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stub-ei)
target_compile_options(stub_ei PRIVATE -fno-sanitize=all)
target_link_options(stub_ei PRIVATE -fno-sanitize=all)

# One line per test module (tests/<name>.py).
orvanta_process_test(test_startup)
orvanta_process_test(test_input_startup)
orvanta_process_test(test_config)
orvanta_process_test(test_exit)
orvanta_process_test(test_log)
orvanta_process_test(test_e2e)
orvanta_process_test(test_socket_activation)
orvanta_process_test(test_stress)
orvanta_process_test(test_input_session)
orvanta_process_test(test_session)
orvanta_process_test(test_peer_user)
orvanta_process_test(test_in_process)
orvanta_process_test(test_geometry)
orvanta_process_test(test_coalesce)
orvanta_process_test(test_keys)
orvanta_process_test(test_layouts)
orvanta_process_test(test_resources)
orvanta_process_test(test_wayland)
orvanta_process_test(test_gnome_desktop)
orvanta_process_test(test_kde_desktop)
orvanta_process_test(test_desktop_events)
orvanta_process_test(test_x11_keys)
# The fake desktop portal that the portal tests stand on (dbus-daemon, python3-gi).
orvanta_process_test(test_fake_portal)
# The helper through the desktop portal: the fake one, then the real GNOME and KDE desktops.
orvanta_process_test(test_portal)
orvanta_process_test(test_portal_gnome)
orvanta_process_test(test_portal_kde)
# Browser origins approved by the user through a fake notification service
# on a private bus (dbus-daemon, python3-gi).
orvanta_process_test(test_consent)
# The same through the real notification daemons: mako under a headless
# sway, dunst on Xvfb.
orvanta_process_test(test_consent_daemons)
set_property(TEST test_desktop_events APPEND PROPERTY ENVIRONMENT
  "ORVANTA_LOCAL_USER_BIN=$<TARGET_FILE:local_user>" "ORVANTA_STUB_XI_DIR=$<TARGET_FILE_DIR:stub_xi>"
  "ORVANTA_STUB_SYSTEMD_DIR=$<TARGET_FILE_DIR:stub_systemd>")
set_property(TEST test_consent test_portal APPEND PROPERTY ENVIRONMENT
  "ORVANTA_STUB_SYSTEMD_DIR=$<TARGET_FILE_DIR:stub_systemd>")
set_property(TEST test_x11_keys APPEND PROPERTY ENVIRONMENT "ORVANTA_LOCAL_USER_BIN=$<TARGET_FILE:local_user>")
set_property(TEST test_in_process APPEND PROPERTY ENVIRONMENT "ORVANTA_STUB_XDO_DIR=$<TARGET_FILE_DIR:stub_xdo>")
set_property(TEST test_portal_gnome APPEND PROPERTY ENVIRONMENT "ORVANTA_STUB_EI_DIR=$<TARGET_FILE_DIR:stub_ei>")
