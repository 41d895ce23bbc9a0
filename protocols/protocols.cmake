# Wayland client code for the protocols the in-process Wayland input speaks,
# generated at build time with wayland-scanner into the build tree:
#   wlr-virtual-pointer-unstable-v1  from librust-wayland-protocols-dev on
#                                    Debian 12, librust-wayland-protocols-wlr-dev
#                                    on Debian 13 (the packages that ship it)
#   virtual-keyboard-unstable-v1     the project's own description (here)
#   xdg-output-unstable-v1           from wayland-protocols
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

# Debian 12: wayland-protocols-0.29.4/wlr-protocols/unstable/...;
# Debian 13: wayland-protocols-wlr-0.3.x/wlr-protocols/unstable/...
file(GLOB _wlr_pointer_xml
  /usr/share/cargo/registry/wayland-protocols-wlr-*/wlr-protocols/unstable/wlr-virtual-pointer-unstable-v1.xml
  /usr/share/cargo/registry/wayland-protocols-*/wlr-protocols/unstable/wlr-virtual-pointer-unstable-v1.xml)
list(REMOVE_DUPLICATES _wlr_pointer_xml)
list(SORT _wlr_pointer_xml COMPARE NATURAL)
list(REVERSE _wlr_pointer_xml)  # the newest packaged version first
set(_wlr_pointer_default "")
if(_wlr_pointer_xml)
  list(GET _wlr_pointer_xml 0 _wlr_pointer_default)
endif()
set(ORVANTA_VIRTUAL_POINTER_XML "${_wlr_pointer_default}" CACHE FILEPATH
  "wlr-virtual-pointer-unstable-v1.xml (Debian 12: librust-wayland-protocols-dev, 13: librust-wayland-protocols-wlr-dev)")
if(NOT EXISTS "${ORVANTA_VIRTUAL_POINTER_XML}")
  message(FATAL_ERROR "wlr-virtual-pointer-unstable-v1.xml not found: install librust-wayland-protocols-dev "
                      "(Debian 12) or librust-wayland-protocols-wlr-dev (Debian 13), "
                      "or set ORVANTA_VIRTUAL_POINTER_XML")
endif()
if(NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-protocols not found: install wayland-protocols")
endif()

set(_protocol_dir ${CMAKE_BINARY_DIR}/protocols)
file(MAKE_DIRECTORY ${_protocol_dir})
set(_protocol_sources)
foreach(_entry
    "wlr-virtual-pointer-unstable-v1|${ORVANTA_VIRTUAL_POINTER_XML}"
    "virtual-keyboard-unstable-v1|${CMAKE_CURRENT_LIST_DIR}/virtual-keyboard-unstable-v1.xml"
    "xdg-output-unstable-v1|${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml")
  string(REPLACE "|" ";" _pair "${_entry}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _xml)
  add_custom_command(
    OUTPUT ${_protocol_dir}/${_name}-client-protocol.h ${_protocol_dir}/${_name}-protocol.c
    COMMAND ${WAYLAND_SCANNER} client-header ${_xml} ${_protocol_dir}/${_name}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${_xml} ${_protocol_dir}/${_name}-protocol.c
    DEPENDS ${_xml}
    VERBATIM)
  list(APPEND _protocol_sources ${_protocol_dir}/${_name}-protocol.c)
endforeach()

add_library(orvanta_wayland_protocols STATIC ${_protocol_sources})
target_include_directories(orvanta_wayland_protocols PUBLIC ${_protocol_dir})
target_link_libraries(orvanta_wayland_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)
