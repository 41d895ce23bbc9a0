set(APP_SOURCES
  src/app/config.cc
  src/app/exit_policy.cc
  src/app/options.cc
)
set(APP_TESTS
  src/app/options_test.cc
)
