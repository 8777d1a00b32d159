// Localising matrices: the moments of g_i† · p · g_j against a finished moment matrix.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "polynomial/polynomial.hpp"
#include "relaxation/moment_matrix.hpp"
#include "relaxation/rewrite_engine.hpp"
#include "support/result.hpp"

namespace kalvorin {

// Builds the localising matrix of the constraint polynomial p (already
// rewritten) at localising level L, over the generating monomials g_0 = I_k,
// g_1, ... of the first min(L + 1, level_sets.size()) level sets, expressed
// through the canonical monomials of the finished `moment_matrix` of the same
// index. For i <= j (row by row) the entry polynomial
// q = rewrite((adjoint(g_i) × p) × g_j) is written term by term: a term
// (w, a) adds a at (i, j) in the map of w's own moment and, off the
// diagonal, the conjugate of a at (j, i) in the map of w's adjoint moment.
// Canonical monomials and their realness come from `moment_matrix`; the
// result is finished.
//
// Logs two trace records per position (target sdp_relaxation): "Rewriting
// {g_i†} * {p} * {g_j}, before inserting it to the localizing matrix." and
// "Adding the rewritten polynomial {q} to the localizing matrix.".
//
// Failures: the product or rewriting text unchanged; a term the moment
// matrix cannot place: "Couldn't find the monomial {w} in the moment matrix
// index.".
template <Commutativity K, Coefficient C>
Result<MomentMatrixCore<Monomial<K>, C>> get_localising_moment_matrix(
    const Polynomial<Monomial<K>, C>& p, std::size_t localising_level,
    std::span<const std::vector<Monomial<K>>> level_sets, const MomentMatrixCore<Monomial<K>, C>& moment_matrix,
    const RewriteEngine<K>& engine);

}  // namespace kalvorin
