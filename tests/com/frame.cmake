# The COM server frame: activation through the registry as a client sees it, and the entry points,
# registration and key-store recogniser driven directly.
qorlex_test(com_activation_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_activation_test.cpp LIBS qorlex_idl)
qorlex_test(com_frame_unit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dll_entry_test.cpp ${CMAKE_CURRENT_LIST_DIR}/keystore_test.cpp LIBS qorlex_com)
