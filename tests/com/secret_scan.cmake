# The host's whole memory searched for every secret the test knows after each call that handles one:
# the module and the companions it loads, and the extractor stub's extraction built from its sources.
set(STUB_DIR ${CMAKE_SOURCE_DIR}/companions/extractor_stub)
qorlex_test(secret_scan_test VOLUME TIMEOUT 900
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_scan_test.cpp ${CMAKE_CURRENT_LIST_DIR}/memory_scan.cpp
    ${STUB_DIR}/stub_extractor.cpp ${STUB_DIR}/stub_new_entries.cpp
  LIBS qorlex_idl qorlex_self_extractor qorlex_krc_engine crypt32 bcrypt)
target_include_directories(secret_scan_test PRIVATE ${STUB_DIR})
