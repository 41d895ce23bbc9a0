set(INPUT_SOURCES
  src/input/input_handler.cc
)
set(INPUT_TESTS
)
