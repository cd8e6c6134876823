# The shell extension's readers, its scripted user, and the selection it reads from the module's data object.
qorlex_test(shell_extension_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_extension_test.cpp LIBS qorlex_shell_extension_core qorlex_automation)
