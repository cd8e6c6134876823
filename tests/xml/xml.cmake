# The XML model: parser and entity tables, the operations and the writer's layout, files in both
# encodings, and damaged input.
qorlex_test(xml_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_parser_test.cpp ${CMAKE_CURRENT_LIST_DIR}/xml_model_test.cpp
  LIBS qorlex_xml)
qorlex_test(xml_robustness_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_robustness_test.cpp LIBS qorlex_xml
  TIMEOUT 300)
