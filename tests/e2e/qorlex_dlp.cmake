# qorlex dlp key-guid / container-name as a person or script runs them: output lines and exit status.
qorlex_test(qorlex_dlp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/qorlex_dlp_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qorlex_run.cpp)
set_tests_properties(qorlex_dlp_test PROPERTIES RESOURCE_LOCK core_user_session)
