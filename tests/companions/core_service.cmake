# The core service companion as a client meets it: through COM activation and IDispatch, and its
# registration, which gives the store's keys their material.
qorlex_test(core_service_companion_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_service_companion_test.cpp
  LIBS qorlex_core_service)
