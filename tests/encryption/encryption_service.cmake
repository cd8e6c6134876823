# The encryption service through its facade on the protected volume.
add_library(encryption_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/encryption_fixture.cpp)
target_link_libraries(encryption_fixture PUBLIC qorlex_testing qorlex_encryption)
target_include_directories(encryption_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
qorlex_test(encryption_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/encryption_service_test.cpp
  LIBS encryption_fixture VOLUME)

# Trace lines and the missing driver library, in a prefix of their own: the trace switch is
# machine-wide and the driver library is unregistered there.
qorlex_prefix_fixture(encryption)
qorlex_test(encryption_service_isolated_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/encryption_service_isolated_test.cpp
  LIBS encryption_fixture)
set_tests_properties(encryption_service_isolated_test PROPERTIES FIXTURES_REQUIRED encryption_prefix
  ENVIRONMENT "QORLEX_PREFIX=${encryption_prefix}")

# In-place encryption and decryption on the protected volume, through HxAutomation and the facade.
qorlex_test(encryption_workers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/encryption_workers_test.cpp
  LIBS encryption_fixture qorlex_idl qorlex_tag_service_core VOLUME)

# The structured exception guard of the workers.
qorlex_test(structured_guard_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/structured_guard_test.cpp LIBS qorlex_encryption)
