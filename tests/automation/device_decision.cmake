# The removable-device decision through COM, driven by a core store of the test's own.
qorlex_test(device_decision_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_decision_test.cpp
  LIBS qorlex_idl)
