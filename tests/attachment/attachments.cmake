# The writer, the reader and the two automation methods against the companions: the core store of each
# suite, the driver library and the protected volume (which also does the buffer transforms of key ids),
# the crypto library and the tag service.
add_library(attachment_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/attachment_fixture.cpp)
target_include_directories(attachment_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(attachment_fixture PUBLIC qorlex_testing qorlex_attachment)

qorlex_test(attachment_writer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/writer_test.cpp LIBS attachment_fixture VOLUME)
qorlex_test(attachment_reader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_test.cpp LIBS attachment_fixture VOLUME)
qorlex_test(attachment_com_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_test.cpp LIBS attachment_fixture qorlex_idl VOLUME)
qorlex_test(attachment_robustness_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/robustness_test.cpp LIBS attachment_fixture VOLUME)
