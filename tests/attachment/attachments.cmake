# The writer, the reader and the two automation methods against the companions: the core store of each
# suite, the driver library and the protected volume (which also does the buffer transforms of key ids),
# the crypto library and the tag service.
add_library(attachment_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/attachment_fixture.cpp)
target_include_directories(attachment_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(attachment_fixture PUBLIC qorlex_testing qorlex_attachment)

qorlex_test(attachment_writer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/writer_test.cpp LIBS attachment_fixture VOLUME)
qorlex_test(attachment_reader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_test.cpp LIBS attachment_fixture VOLUME)
qorlex_test(attachment_com_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_test.cpp LIBS attachment_fixture qorlex_idl VOLUME)
qorlex_test(attachment_robustness_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/robustness_test.cpp LIBS attachment_fixture VOLUME)

# A drive too small for what is extracted onto it: a 6 MiB tmpfs mounted in the prefix (QORLEX_PREFIX of
# the run) and mapped as F: for the suite, taken down after it. Mounting needs root; without it the
# suite skips its case.
set(full_drive_host_dir "\"$QORLEX_PREFIX/qorlex-full-drive\"")
add_test(NAME attachment_full_drive_up
  COMMAND bash -c "d=${full_drive_host_dir}; mkdir -p \"$d\" && { mountpoint -q \"$d\" || mount -t tmpfs -o size=6m qorlex-full \"$d\" 2>/dev/null; } && mountpoint -q \"$d\" && ln -sfn \"$d\" \"$QORLEX_PREFIX/dosdevices/f:\" || echo 'no small drive: mounting needs root'")
add_test(NAME attachment_full_drive_down
  COMMAND bash -c "d=${full_drive_host_dir}; rm -f \"$QORLEX_PREFIX/dosdevices/f:\"; if mountpoint -q \"$d\"; then umount \"$d\"; fi; rmdir \"$d\" 2>/dev/null; true")
set_tests_properties(attachment_full_drive_up PROPERTIES FIXTURES_SETUP attachment_full_drive)
set_tests_properties(attachment_full_drive_down PROPERTIES FIXTURES_CLEANUP attachment_full_drive)
qorlex_test(attachment_full_drive_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/full_drive_test.cpp
  LIBS attachment_fixture qorlex_idl)
set_tests_properties(attachment_full_drive_test PROPERTIES FIXTURES_REQUIRED attachment_full_drive)
