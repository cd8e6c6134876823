# The crypto library binding against the installed library, and its failures against stand-ins that
# misbehave (built here, next to the test programs).
qorlex_test(crypto_lib_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_lib_test.cpp
  LIBS qorlex_encryption)

foreach(lib krc_faulty_library krc_no_export)
  add_library(${lib} SHARED ${CMAKE_CURRENT_LIST_DIR}/${lib}.cpp)
  set_target_properties(${lib} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${QORLEX_TEST_DIR})
endforeach()
target_link_libraries(krc_faulty_library PRIVATE qorlex_krc_engine)
target_link_libraries(krc_no_export PRIVATE qorlex_foundation)

qorlex_test(crypto_lib_fault_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_lib_fault_test.cpp
  LIBS qorlex_encryption)
add_dependencies(crypto_lib_fault_test krc_faulty_library krc_no_export)
