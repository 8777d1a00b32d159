# Sources of the extension module, listed by hand.
set(KALVORIN_BINDING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/runtime/error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime/convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime/type_spec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime/classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime/module_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime/log_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strategy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/operators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monomials.cpp
  ${CMAKE_CURRENT_LIST_DIR}/polynomials.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arithmetic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/constraints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending_classes.cpp
)
