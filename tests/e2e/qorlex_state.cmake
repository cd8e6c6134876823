# The state subcommands of qorlex as a person or script runs them: output lines and exit status.
qorlex_test(qorlex_state_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/qorlex_state_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qorlex_run.cpp)
set_tests_properties(qorlex_state_test PROPERTIES RESOURCE_LOCK core_user_session)
