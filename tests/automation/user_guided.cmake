# The user-guided routes through COM with the installed shell extension and its scripted user.
qorlex_test(user_guided_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_guided_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/encryption/registry_sandbox.cpp
  LIBS attachment_fixture qorlex_idl qorlex_shell_extension_core qorlex_automation qorlex_self_extractor VOLUME)
