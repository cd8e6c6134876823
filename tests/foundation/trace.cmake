# The trace log writes into the real trace file of a prefix of its own: its switch is machine-wide, so
# tracing switched on here must not reach the suites that share the main test prefix.
qorlex_prefix_fixture(trace)

qorlex_test(foundation_trace_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_test.cpp TIMEOUT 300)
set_tests_properties(foundation_trace_test PROPERTIES FIXTURES_REQUIRED trace_prefix
  ENVIRONMENT "QORLEX_PREFIX=${trace_prefix}" RESOURCE_LOCK trace_file)
