set(BASE_SOURCES
  src/base/log.cc
  src/base/posix_error.cc
)
set(BASE_TESTS
  src/base/log_test.cc
)
