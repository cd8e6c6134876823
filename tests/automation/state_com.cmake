# The encryption-state queries through COM on real files: the protected volume for the driver's
# answers, the prefix's C: drive for the recognisers and the removable-device layouts.
qorlex_test(state_com_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_com_test.cpp LIBS qorlex_idl VOLUME)
target_include_directories(state_com_test PRIVATE ${CMAKE_SOURCE_DIR}/module/encryption)
