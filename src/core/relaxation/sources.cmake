# Sources of the relaxation engine (moment matrices, builder, localising matrices).
list(APPEND KALVORIN_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rewrite_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/moment_matrix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/localising.cpp
  ${CMAKE_CURRENT_LIST_DIR}/general_matrix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builder.cpp
)
