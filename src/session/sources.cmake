set(SESSION_SOURCES
  src/session/server.cc
  src/session/status.cc
)
set(SESSION_TESTS
)
