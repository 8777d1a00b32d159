# Native test sources, one file per core concept.
set(KALVORIN_CORE_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/operator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/word_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exponent_map_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coefficient_map_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/polynomial_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/polynomial_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/products_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rewriting_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/constraint_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/small_vector_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stop_test.cpp
)
