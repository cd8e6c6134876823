# Keys, policies and the transport form of core requests, driven directly.
qorlex_test(core_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scrambler_test.cpp ${CMAKE_CURRENT_LIST_DIR}/key_id_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/encryption_key_test.cpp ${CMAKE_CURRENT_LIST_DIR}/policy_test.cpp
  LIBS qorlex_core_service)
