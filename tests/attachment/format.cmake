# The attachment format's own pieces: size arithmetic, Base64 streaming, the recogniser, the document
# loader and output, and the body block against the installed crypto library.
qorlex_test(attachment_format_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/document_io_test.cpp ${CMAKE_CURRENT_LIST_DIR}/body_test.cpp LIBS qorlex_attachment)
