# The module and the companions' in-process servers loaded and unloaded by COM again and again in one
# host: a fresh thread per object.
qorlex_test(com_lifetime_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lifetime_test.cpp LIBS qorlex_idl TIMEOUT 900)
