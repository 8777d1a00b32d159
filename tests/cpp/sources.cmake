# Native test sources, one file per core concept.
set(KALVORIN_CORE_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/operator_test.cpp
)
