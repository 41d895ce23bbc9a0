# ydotool runs, through its daemon's uinput device.
list(APPEND BACKENDS_SOURCES
  src/backends/ydotool/ydotool_backend.cc
)
