# Keys, policies and the transport form of core requests, driven directly.
qorlex_test(core_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scrambler_test.cpp ${CMAKE_CURRENT_LIST_DIR}/key_id_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/encryption_key_test.cpp ${CMAKE_CURRENT_LIST_DIR}/policy_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/core_com_xml_test.cpp
  LIBS qorlex_core_service)

# The client against the installed core service (each test with a store of its own).
qorlex_test(core_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_client_test.cpp LIBS qorlex_core_service)

# The single-instance check holds the session's per-user core mutexes, which every user-mode client of
# the prefix consults: nothing else may run meanwhile.
qorlex_test(core_single_instance_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_single_instance_test.cpp
  LIBS qorlex_core_service)
set_tests_properties(core_single_instance_test PROPERTIES RUN_SERIAL TRUE)
