# qorlex while another process holds a named object the module waits on: the trace mutex and the core
# service's serialising mutex. Tracing is switched on and the serialising mutex held for seconds, so this
# runs in a prefix of its own (whose wineserver keeps its named objects apart from the main prefix),
# with a protected volume of its own for the encryption that must not happen.
get_filename_component(QORLEX_HELD_BUILD_DIR ${CMAKE_BINARY_DIR}/.. ABSOLUTE)
set(QORLEX_HELD_PREFIX ${QORLEX_HELD_BUILD_DIR}/held-prefix)
add_test(NAME held_objects_prefix_up
  COMMAND bash -c "\"$0/prefix\" \"$1\" && \"$0/volume\" mount \"$1\" >/dev/null"
          ${CMAKE_SOURCE_DIR}/scripts ${QORLEX_HELD_PREFIX})
add_test(NAME held_objects_prefix_down
  COMMAND bash -c "\"$0/volume\" unmount \"$1\" >/dev/null; \"$0/prefix\" --stop \"$1\""
          ${CMAKE_SOURCE_DIR}/scripts ${QORLEX_HELD_PREFIX})
set_tests_properties(held_objects_prefix_up PROPERTIES FIXTURES_SETUP held_objects
  ENVIRONMENT "BUILD_DIR=${QORLEX_HELD_BUILD_DIR}" LABELS volume)
set_tests_properties(held_objects_prefix_down PROPERTIES FIXTURES_CLEANUP held_objects
  ENVIRONMENT "BUILD_DIR=${QORLEX_HELD_BUILD_DIR}" LABELS volume)

qorlex_test(qorlex_held_objects_test VOLUME SOURCES ${CMAKE_CURRENT_LIST_DIR}/qorlex_held_objects_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qorlex_run.cpp TIMEOUT 300)
set_tests_properties(qorlex_held_objects_test PROPERTIES FIXTURES_REQUIRED held_objects
  ENVIRONMENT "QORLEX_PREFIX=${QORLEX_HELD_PREFIX};QORLEX_VOLUME=Q:")
