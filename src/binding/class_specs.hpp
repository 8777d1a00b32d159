// The spec of every class, each defined beside its slot functions.
#pragma once

#include "operator/operator.hpp"
#include "runtime/classes.hpp"
#include "runtime/ref.hpp"
#include "runtime/type_spec.hpp"

namespace kalvorin::py {

const ClassSpec& rewriting_strategy_spec();
const ClassSpec& commutative_operator_spec();
const ClassSpec& noncommutative_operator_spec();
const ClassSpec& commutative_monomial_spec();
const ClassSpec& noncommutative_monomial_spec();
const ClassSpec& polynomial_spec(ClassId id);
const ClassSpec& constraint_spec(ClassId id);
const ClassSpec& moment_matrix_spec(ClassId id);
const ClassSpec& relaxation_class_spec(ClassId id);

// The functions registered in the operator modules and in relaxations.
PyMethodDef* generate_commutative_variables_def();
PyMethodDef* generate_noncommutative_variables_def();
PyMethodDef* get_relaxation_def();
// The private native half of kalvorin.problems.build_relaxation.
PyMethodDef* build_relaxation_def();

// The identity monomial of a moment matrix index, as a new monomial object.
template <Commutativity K>
Ref make_identity_monomial(MomentMatrixId moment_matrix_id);

}  // namespace kalvorin::py
