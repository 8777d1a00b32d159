// Monomial: the shared concept of the two monomial kinds.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>

#include "operator/operator.hpp"
#include "support/canonical.hpp"
#include "support/exponentiation.hpp"
#include "support/integer_types.hpp"
#include "support/result.hpp"

namespace kalvorin {

// The monomial of each commutativity is an explicit specialisation:
//   Monomial<Commutativity::noncommutative>  (monomial/word.hpp):  a word of
//       operators plus a moment matrix index;
//   Monomial<Commutativity::commutative>     (monomial/exponent_map.hpp): a
//       sorted map from variable to exponent plus a moment matrix index.
// The empty word or map is the identity of its moment matrix index.
template <Commutativity K>
class Monomial;

using NonCommutativeMonomial = Monomial<Commutativity::noncommutative>;
using CommutativeMonomial = Monomial<Commutativity::commutative>;

// What generic code (polynomials, rewriting, the relaxation builder) relies on.
template <class M>
concept MonomialType = requires(const M& m) {
    { M::kind } -> std::convertible_to<Commutativity>;
    typename M::operator_type;
    { M::identity(MomentMatrixId{}) } -> std::same_as<M>;
    { m.moment_matrix_id() } -> std::same_as<MomentMatrixId>;
    { m.is_identity() } -> std::same_as<bool>;
    { m.degree() } -> std::same_as<Degree>;
    { m.adjoint() } -> std::same_as<M>;
    { m.python_hash() } -> std::same_as<std::int32_t>;
    { m.text() } -> std::same_as<std::string>;
    { m == m } -> std::same_as<bool>;
    { m < m } -> std::same_as<bool>;
};

// Hash functor for unordered containers keyed by monomials or operators.
struct AlgebraHash {
    template <class T>
    std::size_t operator()(const T& value) const noexcept {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(value.python_hash()));
    }
};

}  // namespace kalvorin
