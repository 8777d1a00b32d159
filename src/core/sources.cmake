# Sources of the core library, listed by hand.
set(KALVORIN_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/text/number_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logging/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/stop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monomial/word.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monomial/exponent_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rewriting/rewriting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/polynomial/instantiations.cpp
)
