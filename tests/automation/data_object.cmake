# The shell-verb data object, its enumerator, and the command handed to the installed shell extension.
qorlex_test(data_object_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_object_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/encryption/registry_sandbox.cpp LIBS qorlex_automation)
target_include_directories(data_object_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/encryption)
