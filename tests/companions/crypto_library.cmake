# The crypto library DLLs, loaded from the installed product.
qorlex_test(crypto_library_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_library_test.cpp LIBS qorlex_krc_engine)
