# Installs the systemd user units; run by `cmake --install` (see the root
# CMakeLists.txt), when the final prefix is known. Expects ORVANTA_SOURCE_DIR,
# ORVANTA_BINARY_DIR, ORVANTA_BINDIR and ORVANTA_DATADIR, and honours DESTDIR
# through file(INSTALL).
#
# The user manager searches lib/systemd/user under /usr and /usr/local, and
# share/systemd/user under $XDG_DATA_HOME (~/.local/share) and the
# $XDG_DATA_DIRS. So: lib/systemd/user under /usr and /usr/local, and
# share/systemd/user under any other prefix, which is right for a home prefix
# such as ~/.local. Any other prefix is searched by nothing: say so, and how to
# link the units in.

string(REGEX REPLACE "(.)/+$" "\\1" orvanta_prefix "${CMAKE_INSTALL_PREFIX}")
if(orvanta_prefix STREQUAL "/usr" OR orvanta_prefix STREQUAL "/usr/local")
  set(orvanta_unit_dir "${orvanta_prefix}/lib/systemd/user")
else()
  set(orvanta_unit_dir "${orvanta_prefix}/${ORVANTA_DATADIR}/systemd/user")
endif()

# ExecStart names the binary under this prefix.
set(ORVANTA_BINDIR "${orvanta_prefix}/${ORVANTA_BINDIR}")
configure_file("${ORVANTA_SOURCE_DIR}/packaging/systemd/orvanta-helper.service.in"
  "${ORVANTA_BINARY_DIR}/orvanta-helper.service" @ONLY)
file(INSTALL DESTINATION "${orvanta_unit_dir}" TYPE FILE FILES
  "${ORVANTA_BINARY_DIR}/orvanta-helper.service"
  "${ORVANTA_SOURCE_DIR}/packaging/systemd/orvanta-helper.socket")

set(orvanta_data_home "$ENV{XDG_DATA_HOME}")
if(orvanta_data_home STREQUAL "" AND NOT "$ENV{HOME}" STREQUAL "")
  set(orvanta_data_home "$ENV{HOME}/.local/share")
endif()
if("$ENV{DESTDIR}" STREQUAL "" AND NOT orvanta_prefix MATCHES "^/usr(/local)?$"
   AND NOT orvanta_unit_dir STREQUAL "${orvanta_data_home}/systemd/user")
  message(STATUS "NOTE: the systemd user manager does not search ${orvanta_unit_dir}; "
    "to use the units from there, run: systemctl --user link "
    "${orvanta_unit_dir}/orvanta-helper.socket ${orvanta_unit_dir}/orvanta-helper.service")
endif()
