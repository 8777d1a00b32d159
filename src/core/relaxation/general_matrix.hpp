// Moment matrices under general rules: entries that rewrite to zero or to polynomials.
#pragma once

#include <utility>
#include <vector>

#include "polynomial/polynomial.hpp"
#include "relaxation/moment_matrix.hpp"
#include "relaxation/rewrite_engine.hpp"
#include "support/result.hpp"

namespace kalvorin {

// A moment matrix built under a general engine, with the relations between
// its moments that the rules imply but the matrix cannot show.
template <Commutativity K, Coefficient C>
struct GeneralMomentMatrix {
    MomentMatrixCore<Monomial<K>, C> matrix;
    // Pairs (p, 0) reading <p> = 0, for the moment equalities.
    std::vector<std::pair<Polynomial<Monomial<K>, C>, C>> relations;
};

// The moment matrix over `generators` (g_0 = I_k first) when `engine` is
// general. Cell (i, j), i <= j, holds q = rewrite(adjoint(g_i) × g_j) (g_j
// itself in row 0): every term (w, a) of q adds a at (i, j) in the map of
// w's own moment and conj(a) at (j, i) in the map of its adjoint moment, so
// the matrix is Hermitian by construction. On the diagonal the term adds
// a/2 and conj(a)/2 to the two maps (Re(a) once when they are one map): the
// true entry <g_i† g_i> is real, and the symmetric form keeps it real
// whatever the moments. A cell that rewrites to zero records nothing; terms
// summing to an exact zero at a position leave no position there.
//
// Canonical monomials: a term w is a key, or is found through its adjoint
// when adjoint(w) rewrites to exactly 1·v with v a key; otherwise w becomes
// a key, real in a complex relaxation exactly when adjoint(w) rewrites to
// 1·w. For a key w whose adjoint rewrites to anything else (0, c·v, a
// polynomial, or a monomial that is a key of its own), the relation
// conj<w> = <rewrite(adjoint(w))> is listed as the moment equality
// <adjoint(w) - rewrite(adjoint(w))> = 0 (its first term is found through
// w), unless a term of that rewrite is no moment of the matrix.
//
// Fails with a rewriting or product text, or "The moment matrix has too
// many canonical monomials.".
template <Commutativity K, Coefficient C>
Result<GeneralMomentMatrix<K, C>> build_general_moment_matrix(const std::vector<Monomial<K>>& generators,
                                                              const RewriteEngine<K>& engine);

}  // namespace kalvorin
