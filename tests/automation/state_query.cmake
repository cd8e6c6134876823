# The encryption-state queries over scripted driver and recogniser answers, on real paths.
qorlex_test(state_query_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_query_test.cpp
  LIBS qorlex_automation)
