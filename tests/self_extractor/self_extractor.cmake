# The self-extractor archive: record and info layouts, the verifier and recognition; hostile archives
# through the reader and the stub; archives extracted by the stub under Wine.
set(SE_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(se_test_fixture STATIC ${SE_DIR}/se_fixture.cpp)
target_link_libraries(se_test_fixture PUBLIC qorlex_testing qorlex_self_extractor)
qorlex_test(se_format_test SOURCES ${SE_DIR}/format_test.cpp LIBS se_test_fixture)
qorlex_test(se_robustness_test SOURCES ${SE_DIR}/robustness_test.cpp LIBS se_test_fixture)
qorlex_test(se_stub_test SOURCES ${SE_DIR}/stub_test.cpp LIBS se_test_fixture)
qorlex_test(se_pipeline_test SOURCES ${SE_DIR}/pipeline_test.cpp LIBS se_test_fixture)
qorlex_test(se_com_test SOURCES ${SE_DIR}/com_test.cpp LIBS se_test_fixture qorlex_idl VOLUME)
qorlex_test(se_stub_integrity_test SOURCES ${SE_DIR}/stub_integrity_test.cpp LIBS se_test_fixture)
