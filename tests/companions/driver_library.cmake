# The driver library through COM, on the protected volume and elsewhere (needs the volume mounted).
qorlex_test(driver_library_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_library_test.cpp VOLUME)
target_include_directories(driver_library_test PRIVATE ${CMAKE_SOURCE_DIR}/module/encryption)
