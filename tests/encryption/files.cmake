# File classification: exclusion rules, marker files, reparse resolution and the client database.
qorlex_test(files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp LIBS qorlex_encryption)
