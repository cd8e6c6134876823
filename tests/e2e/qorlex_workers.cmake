# In-place encryption through qorlex.exe on the protected volume: long paths, a file whose key is
# elsewhere, and runs killed at random moments and run again.
qorlex_test(qorlex_workers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/qorlex_workers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qorlex_run.cpp LIBS encryption_fixture VOLUME TIMEOUT 1200)
