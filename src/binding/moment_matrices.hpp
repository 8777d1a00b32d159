// Python classes of moment matrices.
#pragma once

#include "algebra.hpp"
#include "relaxation/moment_matrix.hpp"

namespace kalvorin::py {

template <Commutativity K, Coefficient C>
using MomentMatrixOf = MomentMatrixCore<Monomial<K>, C>;

template <>
struct Binding<RealCommutativeMomentMatrix> {
    static constexpr ClassId id = ClassId::RealValuedCommutativeMomentMatrix;
};
template <>
struct Binding<ComplexCommutativeMomentMatrix> {
    static constexpr ClassId id = ClassId::ComplexValuedCommutativeMomentMatrix;
};
template <>
struct Binding<RealNonCommutativeMomentMatrix> {
    static constexpr ClassId id = ClassId::RealValuedNonCommutativeMomentMatrix;
};
template <>
struct Binding<ComplexNonCommutativeMomentMatrix> {
    static constexpr ClassId id = ClassId::ComplexValuedNonCommutativeMomentMatrix;
};

}  // namespace kalvorin::py
