# Native tests of the relaxation engine.
list(APPEND KALVORIN_CORE_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/relaxation_rewrite_engine_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relaxation_general_rules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relaxation_moment_matrix_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relaxation_builder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relaxation_localising_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relaxation_split_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relaxation_position_table_test.cpp
)
