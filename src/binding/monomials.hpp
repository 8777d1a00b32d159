// Python classes of monomials.
#pragma once

#include "monomial/exponent_map.hpp"
#include "monomial/word.hpp"
#include "runtime/classes.hpp"
#include "runtime/ref.hpp"

namespace kalvorin::py {

// Gives `CommutativeMonomial` its `ClassId` through a specialization of `Binding`.
template <>
struct Binding<CommutativeMonomial> {
    static constexpr ClassId id = ClassId::CommutativeMonomial;
};
// Gives `NonCommutativeMonomial` its `ClassId` in the same way.
template <>
struct Binding<NonCommutativeMonomial> {
    static constexpr ClassId id = ClassId::NonCommutativeMonomial;
};

}  // namespace kalvorin::py
