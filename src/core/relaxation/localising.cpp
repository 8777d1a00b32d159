// Localising matrices: the per-position product, rewrite and canonical placement.
#include "relaxation/localising.hpp"

#include <algorithm>
#include <utility>

#include "logging/log.hpp"
#include "polynomial/products.hpp"
#include "support/stop.hpp"

namespace kalvorin {

// Walks the upper triangle row by row, forms adjoint(g_i)·p·g_j for each cell, rewrites it and
// files every resulting term into the map of its canonical moment. A monomial this matrix has not
// met yet gets a new entry from moment_matrix's canonical lookup.
template <Commutativity K, Coefficient C>
Result<MomentMatrixCore<Monomial<K>, C>> get_localising_moment_matrix(
    const Polynomial<Monomial<K>, C>& p, std::size_t localising_level,
    std::span<const std::vector<Monomial<K>>> level_sets, const MomentMatrixCore<Monomial<K>, C>& moment_matrix,
    const RewriteEngine<K>& engine) {
    using M = Monomial<K>;
    // Capping at level_sets.size() keeps a level above the available sets from reading past the
    // span; e.g. level 3 with two sets uses blocks 0 and 1 only.
    const std::size_t blocks = std::min(localising_level + 1, level_sets.size());
    // Pointers into level_sets avoid copying each generator; they stay valid because nothing here
    // changes level_sets.
    std::vector<const M*> generators;
    for (std::size_t b = 0; b < blocks; ++b) {
        for (const M& g : level_sets[b]) generators.push_back(&g);
    }
    const std::size_t n = generators.size();
    MomentMatrixCore<M, C> matrix(n);
    std::vector<M> adjoints;
    adjoints.reserve(n);
    // Each adjoint is computed once per generator rather than once per cell, since row i reuses
    // adjoints[i] for every j.
    for (const M* g : generators) adjoints.push_back(g->adjoint());
    // Under general rules a diagonal entry is written in its real form: a
    // term (w, a) adds a/2 to w's moment and conj(a)/2 to its adjoint's (Re(a)
    // once to a real moment), so the entry stays real even where the rules
    // relate moments that the matrix keeps apart.
    const bool symmetric_diagonal = engine.general();
    // own takes the map of w's moment and other the adjoint moment's map; a null other marks a
    // real moment, so only Re(a) is added. Example: a = 2+4i on a non-real moment adds 1+2i to own
    // and 1-2i to other, so the diagonal term (1+2i)<w> + (1-2i)conj<w> is real.
    auto add_diagonal = [](PositionMatrix<C>* own, PositionMatrix<C>* other, std::size_t i, const C& a) {
        if (other == nullptr) {
            if constexpr (is_complex_v<C>) {
                own->add(i, i, C{a.real(), 0.0});
            } else {
                own->add(i, i, a);
            }
            return;
        }
        const C half = multiply_coefficients(a, C{0.5});
        own->add(i, i, half);
        other->add(i, i, conjugate_of(half));
    };

    // The stop check runs before each cell; a requested stop returns stopped_message and discards
    // the partial matrix.
    StopCheck stop;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i; j < n; ++j) {
            if (stop(p.size())) return fail(stopped_message);
            log::trace(log::sdp_relaxation_target, [&] {
                return "Rewriting " + adjoints[i].text() + " * " + p.text() + " * " + generators[j]->text() +
                       ", before inserting it to the localizing matrix.";
            });
            // The product is formed left first, as (adjoint(g_i)·p)·g_j; a product failure returns
            // its text unchanged.
            auto left = multiply(adjoints[i], p);
            if (!left) return fail(std::move(left.error()));
            auto product = multiply(*left, *generators[j]);
            if (!product) return fail(std::move(product.error()));
            auto q = rewrite_polynomial<K, C>(*product, engine);
            if (!q) return fail(std::move(q.error()));
            log::trace(log::sdp_relaxation_target, [&] {
                return "Adding the rewritten polynomial " + q->text() + " to the localizing matrix.";
            });
            for (const auto& [w, a] : q->terms()) {
                auto maps = matrix.get_mut(w, engine);
                if (!maps) return fail(std::move(maps.error()));
                // get_mut found a map, so the term adds onto earlier writes; off the diagonal the
                // mirror goes to the adjoint map, or to the same map when the moment is real and
                // second is null.
                if (*maps) {
                    if (i == j && symmetric_diagonal) {
                        add_diagonal((*maps)->first, (*maps)->second, i, a);
                        continue;
                    }
                    (*maps)->first->add(i, j, a);
                    if (i != j) {
                        PositionMatrix<C>* mirror = (*maps)->second ? (*maps)->second : (*maps)->first;
                        mirror->add(j, i, conjugate_of(a));
                    }
                    continue;
                }
                // A monomial new to this matrix must be placed by moment_matrix; any lookup or
                // rewrite failure is replaced by the fixed message.
                auto canonical_lookup = moment_matrix.get_canonical(w, engine);
                if (!canonical_lookup) {
                    return fail("Couldn't find the monomial " + w.text() + " in the moment matrix index.");
                }
                CanonicalEntry<C> entry;
                // The term's own position gets a in the map of w's moment; the
                // mirror gets conj(a) in the map of w's adjoint moment. A new
                // entry stores both as they are (assign, not add to a zero),
                // so a -0.0 imaginary part keeps its sign.
                if (i == j && symmetric_diagonal) {
                    // A non-real moment gets an empty adjoint map first; when w was found through
                    // its adjoint, own and other swap so a lands in the key's adjoint map.
                    if (!canonical_lookup->is_real) entry.adjoint_positions.emplace();
                    PositionMatrix<C>* own = &entry.positions;
                    PositionMatrix<C>* other = entry.adjoint_positions ? &*entry.adjoint_positions : nullptr;
                    if (canonical_lookup->through_adjoint && other) std::swap(own, other);
                    add_diagonal(own, other, i, a);
                } else if (canonical_lookup->is_real) {
                    entry.positions.assign(i, j, a);
                    if (i != j) entry.positions.assign(j, i, conjugate_of(a));
                } else if (canonical_lookup->through_adjoint) {
                    entry.adjoint_positions.emplace();
                    entry.adjoint_positions->assign(i, j, a);
                    if (i != j) entry.positions.assign(j, i, conjugate_of(a));
                } else {
                    entry.adjoint_positions.emplace();
                    entry.positions.assign(i, j, a);
                    if (i != j) entry.adjoint_positions->assign(j, i, conjugate_of(a));
                }
                // Reached only after get_mut returned none, so neither w nor its rewritten adjoint
                // is a key yet; no get_mut pointer is held past this insert.
                matrix.insert(std::move(canonical_lookup->monomial), std::move(entry));
            }
        }
    }
    // finish sorts the keys and settles every map; without it iteration would follow insertion
    // order.
    matrix.finish();
    return matrix;
}

// Explicit instantiations for the four monomial and coefficient pairs, so the template body
// compiles here.
template Result<MomentMatrixCore<CommutativeMonomial, Real>> get_localising_moment_matrix(
    const Polynomial<CommutativeMonomial, Real>&, std::size_t, std::span<const std::vector<CommutativeMonomial>>,
    const MomentMatrixCore<CommutativeMonomial, Real>&, const RewriteEngine<Commutativity::commutative>&);
template Result<MomentMatrixCore<CommutativeMonomial, Complex>> get_localising_moment_matrix(
    const Polynomial<CommutativeMonomial, Complex>&, std::size_t, std::span<const std::vector<CommutativeMonomial>>,
    const MomentMatrixCore<CommutativeMonomial, Complex>&, const RewriteEngine<Commutativity::commutative>&);
template Result<MomentMatrixCore<NonCommutativeMonomial, Real>> get_localising_moment_matrix(
    const Polynomial<NonCommutativeMonomial, Real>&, std::size_t, std::span<const std::vector<NonCommutativeMonomial>>,
    const MomentMatrixCore<NonCommutativeMonomial, Real>&, const RewriteEngine<Commutativity::noncommutative>&);
template Result<MomentMatrixCore<NonCommutativeMonomial, Complex>> get_localising_moment_matrix(
    const Polynomial<NonCommutativeMonomial, Complex>&, std::size_t,
    std::span<const std::vector<NonCommutativeMonomial>>, const MomentMatrixCore<NonCommutativeMonomial, Complex>&,
    const RewriteEngine<Commutativity::noncommutative>&);

}  // namespace kalvorin
