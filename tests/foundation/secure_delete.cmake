# Secure deletion on real files: passes, progress, renames, cancel and the stream list.
qorlex_test(secure_delete_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secure_delete_test.cpp ${CMAKE_SOURCE_DIR}/tests/encryption/registry_sandbox.cpp
  LIBS qorlex_foundation)
target_include_directories(secure_delete_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/encryption)
