# The attachment format's own pieces (no services needed): size arithmetic, Base64 streaming, the
# recogniser.
qorlex_test(attachment_format_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp ${CMAKE_CURRENT_LIST_DIR}/document_io_test.cpp LIBS qorlex_attachment)
