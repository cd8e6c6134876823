# The tag service's block format and store, linked directly.
qorlex_test(tag_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tag_service_test.cpp LIBS qorlex_tag_service_core)
