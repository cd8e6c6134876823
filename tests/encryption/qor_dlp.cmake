# Data-loss-prevention tags through the installed tag service, and without it.
qorlex_test(qor_dlp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/qor_dlp_test.cpp
  LIBS qorlex_encryption)
qorlex_test(qor_dlp_absent_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/qor_dlp_absent_test.cpp
  LIBS qorlex_encryption)
# It unregisters the service for a moment: nothing else may run meanwhile.
set_tests_properties(qor_dlp_absent_test PROPERTIES RUN_SERIAL TRUE)
