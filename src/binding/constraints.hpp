// Python classes of constraints, and the conversions get_relaxation uses.
#pragma once

#include "algebra.hpp"
#include "relaxation/constraint.hpp"

namespace kalvorin::py {

template <Commutativity K, Coefficient C>
using ConstraintOf = Constraint<Monomial<K>, C>;

template <>
struct Binding<ConstraintOf<Commutativity::commutative, Real>> {
    static constexpr ClassId id = ClassId::RealCoefficientsCommutativeConstraint;
};
template <>
struct Binding<ConstraintOf<Commutativity::commutative, Complex>> {
    static constexpr ClassId id = ClassId::ComplexCoefficientsCommutativeConstraint;
};
template <>
struct Binding<ConstraintOf<Commutativity::noncommutative, Real>> {
    static constexpr ClassId id = ClassId::RealCoefficientsNonCommutativeConstraint;
};
template <>
struct Binding<ConstraintOf<Commutativity::noncommutative, Complex>> {
    static constexpr ClassId id = ClassId::ComplexCoefficientsNonCommutativeConstraint;
};

// The comparison slot of the algebra classes: ==, >= and <= build
// constraints, != negates the truth of ==, < and > are not supported.
template <class Self>
PyObject* compare_slot(PyObject* self, PyObject* other, int operation);

// A constraint of class (K, C) from a Python object: the real class takes
// only its own instances; the complex class also promotes a real constraint
// of the same commutativity. Nothing otherwise; never raises.
template <Commutativity K, Coefficient C>
std::optional<ConstraintOf<K, C>> try_convert_constraint(PyObject* object);

}  // namespace kalvorin::py
