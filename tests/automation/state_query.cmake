# The encryption-state queries over scripted driver and recogniser answers, on real paths.
qorlex_test(state_query_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_query_test.cpp ${CMAKE_SOURCE_DIR}/tests/encryption/registry_sandbox.cpp
  LIBS qorlex_automation)
target_include_directories(state_query_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/encryption)
