# Secure deletion on real files: passes, progress, renames, cancel and the stream list.
qorlex_test(secure_delete_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secure_delete_test.cpp
  LIBS qorlex_foundation)
