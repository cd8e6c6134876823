# The trace log writes into the real trace file of a prefix of its own: its switch is machine-wide, so
# tracing switched on here must not reach the suites that share the main test prefix.
set(trace_prefix ${CMAKE_BINARY_DIR}/../trace-prefix)
add_test(NAME trace_prefix_setup COMMAND ${CMAKE_SOURCE_DIR}/scripts/prefix ${trace_prefix})
set_tests_properties(trace_prefix_setup PROPERTIES FIXTURES_SETUP trace_prefix
  ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}/..")
add_test(NAME trace_prefix_cleanup COMMAND ${CMAKE_SOURCE_DIR}/scripts/prefix --stop ${trace_prefix})
set_tests_properties(trace_prefix_cleanup PROPERTIES FIXTURES_CLEANUP trace_prefix)

qorlex_test(foundation_trace_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_test.cpp TIMEOUT 300)
set_tests_properties(foundation_trace_test PROPERTIES FIXTURES_REQUIRED trace_prefix
  ENVIRONMENT "QORLEX_PREFIX=${trace_prefix}" RESOURCE_LOCK trace_file)
