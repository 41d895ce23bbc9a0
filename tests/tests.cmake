# Process-level tests start the real binary; they need Debian's python3 with
# python3-websockets.
set(ORVANTA_PYTHON /usr/bin/python3)

function(orvanta_process_test name)
  add_test(NAME ${name}
    COMMAND ${ORVANTA_PYTHON} -m unittest -v ${name}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "ORVANTA_HELPER_BIN=$<TARGET_FILE:orvanta-helper>;PYTHONDONTWRITEBYTECODE=1"
    TIMEOUT 300)
endfunction()

# One line per test module (tests/<name>.py).
orvanta_process_test(test_startup)
orvanta_process_test(test_input_startup)
orvanta_process_test(test_config)
orvanta_process_test(test_exit)
orvanta_process_test(test_e2e)
orvanta_process_test(test_socket_activation)
orvanta_process_test(test_stress)
orvanta_process_test(test_input_session)
orvanta_process_test(test_session)
orvanta_process_test(test_in_process)
orvanta_process_test(test_coalesce)
orvanta_process_test(test_resources)
orvanta_process_test(test_wayland)
