# The product without registration: a prefix of its own where no COM server is registered, with its own
# protected volume, made before the suite and taken down after it (ctest fixtures).
qorlex_prefix_fixture(regfree NO_REGISTER VOLUME)

qorlex_test(registration_free_test VOLUME
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registration_free_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qorlex_run.cpp
  LIBS qorlex_automation qorlex_shell_extension_core)
set_tests_properties(registration_free_test PROPERTIES FIXTURES_REQUIRED regfree_prefix
  ENVIRONMENT "QORLEX_PREFIX=${regfree_prefix};QORLEX_VOLUME=Q:")
