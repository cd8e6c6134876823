# The data-loss-prevention object through COM, against a core store and the resource libraries of the
# installed product.
qorlex_test(dlp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlp_test.cpp
  LIBS qorlex_idl)
