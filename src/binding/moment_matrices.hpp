// Python classes of moment matrices.
#pragma once

#include <memory>

#include "algebra.hpp"
#include "relaxation/moment_matrix.hpp"

namespace kalvorin::py {

template <Commutativity K, Coefficient C>
using MomentMatrixOf = MomentMatrixCore<Monomial<K>, C>;

// What a moment matrix object holds. Matrices never change once built, so
// every object handed out for one matrix shares it instead of copying it:
// a level-5 matrix is hundreds of megabytes. The handle may share ownership
// of the whole relaxation the matrix belongs to.
template <class Matrix>
struct SharedMatrix {
    std::shared_ptr<const Matrix> matrix;
};

template <>
struct Binding<SharedMatrix<RealCommutativeMomentMatrix>> {
    static constexpr ClassId id = ClassId::RealValuedCommutativeMomentMatrix;
};
template <>
struct Binding<SharedMatrix<ComplexCommutativeMomentMatrix>> {
    static constexpr ClassId id = ClassId::ComplexValuedCommutativeMomentMatrix;
};
template <>
struct Binding<SharedMatrix<RealNonCommutativeMomentMatrix>> {
    static constexpr ClassId id = ClassId::RealValuedNonCommutativeMomentMatrix;
};
template <>
struct Binding<SharedMatrix<ComplexNonCommutativeMomentMatrix>> {
    static constexpr ClassId id = ClassId::ComplexValuedNonCommutativeMomentMatrix;
};

}  // namespace kalvorin::py
