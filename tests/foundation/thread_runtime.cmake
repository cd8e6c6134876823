# The runtime pieces every product binary carries in place of the C++ runtime's own: thread-local
# variables, guarded function-local statics. Linked into the suite the way the product links them.
qorlex_test(foundation_thread_runtime_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_runtime_test.cpp
  $<TARGET_OBJECTS:qorlex_thread_runtime>)
