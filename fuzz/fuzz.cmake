# libFuzzer targets (configure with clang++ and -DORVANTA_FUZZ=ON; see
# fuzz/README.md). Each links the core library, built with coverage
# instrumentation and AddressSanitizer and UndefinedBehaviorSanitizer.
set(ORVANTA_FUZZERS
  config_fuzzer
  http_fuzzer
  message_fuzzer
  options_fuzzer
  path_fuzzer
  screen_fuzzer
  text_fuzzer
)
add_custom_target(fuzzers)
foreach(name ${ORVANTA_FUZZERS})
  add_executable(${name} fuzz/${name}.cc)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE orvanta_core)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
endforeach()
