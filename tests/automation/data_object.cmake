# The shell-verb data object, its enumerator, and the command handed to the installed shell extension.
qorlex_test(data_object_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_object_test.cpp LIBS qorlex_automation)
