# The data-loss-prevention object through COM, against a core store and the resource libraries of the
# installed product.
qorlex_test(dlp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlp_test.cpp ${CMAKE_SOURCE_DIR}/tests/encryption/registry_sandbox.cpp
  LIBS qorlex_idl)
target_include_directories(dlp_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/encryption)
