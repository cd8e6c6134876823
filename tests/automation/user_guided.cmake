# The user-guided routes through COM with the installed shell extension and its scripted user.
qorlex_test(user_guided_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_guided_test.cpp
  LIBS attachment_fixture qorlex_idl qorlex_shell_extension_core qorlex_automation qorlex_self_extractor VOLUME)
# It unregisters the shell extension for a moment: nothing else may run meanwhile.
qorlex_test(user_guided_absent_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_guided_absent_test.cpp LIBS qorlex_idl qorlex_automation)
set_tests_properties(user_guided_absent_test PROPERTIES RUN_SERIAL TRUE)
