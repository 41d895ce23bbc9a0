set(DESKTOP_SOURCES
  src/desktop/notification_consent.cc
)
set(DESKTOP_TESTS
)
