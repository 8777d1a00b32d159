// Python classes of single operators.
#pragma once

#include "operator/operator.hpp"
#include "runtime/classes.hpp"

namespace kalvorin::py {

// Specialization of `Binding` that gives `CommutativeOperator` its `ClassId`.
template <>
struct Binding<CommutativeOperator> {
    static constexpr ClassId id = ClassId::CommutativeOperator;
};
// Specialization of `Binding` that gives `NonCommutativeOperator` its `ClassId`.
template <>
struct Binding<NonCommutativeOperator> {
    static constexpr ClassId id = ClassId::NonCommutativeOperator;
};

}  // namespace kalvorin::py
