# The core service companion as a client meets it: through COM activation and IDispatch, and its
# store: registration gives the keys their material, kept protected on disk.
qorlex_test(core_service_companion_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_service_companion_test.cpp
  LIBS qorlex_core_service qorlex_core_store qorlex_driver_library_core crypt32)
