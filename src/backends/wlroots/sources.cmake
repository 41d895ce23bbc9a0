# The compositor's virtual pointer and keyboard (wlroots compositors).
list(APPEND BACKENDS_SOURCES
  src/backends/wlroots/wayland_backend.cc
  src/backends/wlroots/wayland_input.cc
)
