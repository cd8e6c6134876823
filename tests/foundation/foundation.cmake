# The foundation library: strings, GUIDs and Base64; paths; named objects; language resources.
qorlex_test(foundation_string_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/string_test.cpp)
qorlex_test(foundation_language_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/language_test.cpp)
qorlex_test(foundation_sync_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp)
qorlex_test(foundation_path_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/path_test.cpp)
