# The product without registration: a prefix of its own where no COM server is registered, with its own
# protected volume, made before the suite and taken down after it (ctest fixtures).
get_filename_component(QORLEX_REGFREE_BUILD_DIR ${CMAKE_BINARY_DIR}/.. ABSOLUTE)
set(QORLEX_REGFREE_PREFIX ${QORLEX_REGFREE_BUILD_DIR}/regfree-prefix)
add_test(NAME registration_free_prefix_up
  COMMAND bash -c "\"$0/prefix\" --no-register \"$1\" && \"$0/volume\" mount \"$1\" >/dev/null"
          ${CMAKE_SOURCE_DIR}/scripts ${QORLEX_REGFREE_PREFIX})
add_test(NAME registration_free_prefix_down
  COMMAND bash -c "\"$0/volume\" unmount \"$1\" >/dev/null; \"$0/prefix\" --stop \"$1\""
          ${CMAKE_SOURCE_DIR}/scripts ${QORLEX_REGFREE_PREFIX})
set_tests_properties(registration_free_prefix_up PROPERTIES FIXTURES_SETUP registration_free
  ENVIRONMENT "BUILD_DIR=${QORLEX_REGFREE_BUILD_DIR}" LABELS volume)
set_tests_properties(registration_free_prefix_down PROPERTIES FIXTURES_CLEANUP registration_free
  ENVIRONMENT "BUILD_DIR=${QORLEX_REGFREE_BUILD_DIR}" LABELS volume)

qorlex_test(registration_free_test VOLUME
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registration_free_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qorlex_run.cpp
  LIBS qorlex_automation qorlex_shell_extension_core)
set_tests_properties(registration_free_test PROPERTIES FIXTURES_REQUIRED registration_free
  ENVIRONMENT "QORLEX_PREFIX=${QORLEX_REGFREE_PREFIX};QORLEX_VOLUME=Q:")
