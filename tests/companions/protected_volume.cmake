# The protected volume seen from Windows (needs the volume mounted).
qorlex_test(protected_volume_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/protected_volume_test.cpp VOLUME)
