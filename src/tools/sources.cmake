# The programs the helper runs: the process runner and the xdotool and
# ydotool command lines.
set(TOOLS_SOURCES
  src/tools/posix_runner.cc
  src/tools/run_result.cc
  src/tools/xdotool.cc
  src/tools/ydotool.cc
)
set(TOOLS_TESTS
  src/tools/posix_runner_test.cc
  src/tools/xdotool_test.cc
  src/tools/ydotool_test.cc
)
