# qorlex while another process holds a named object the module waits on: the trace mutex and the core
# service's serialising mutex. Tracing is switched on, so this runs in the trace log's own prefix (whose
# wineserver also keeps its named objects apart from the main prefix) and never beside the trace suite.
qorlex_test(qorlex_held_objects_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/qorlex_held_objects_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qorlex_run.cpp TIMEOUT 300)
set_tests_properties(qorlex_held_objects_test PROPERTIES FIXTURES_REQUIRED trace_prefix
  ENVIRONMENT "QORLEX_PREFIX=${CMAKE_BINARY_DIR}/../trace-prefix" RESOURCE_LOCK trace_file)
