// SdpRelaxation and set_relaxation: a polynomial optimisation problem as symbolic moment matrices.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "coefficients/scalar.hpp"
#include "monomial/exponent_map.hpp"
#include "monomial/word.hpp"
#include "polynomial/polynomial.hpp"
#include "relaxation/moment_matrix.hpp"
#include "rewriting/rewriting.hpp"
#include "support/result.hpp"

namespace kalvorin {

// The relaxation level: generating monomials are products of 0 to level
// variables. 8-bit by design.
using RelaxationLevel = std::uint8_t;

// A built relaxation. Field order and names are those the Python getters use.
// Maps keyed by moment matrix index iterate in ascending index order; every
// list keeps a fixed order (constraint lists in input order, generating
// sets by level block then monomial order, matrix keys in monomial order).
template <Commutativity K, Coefficient C>
struct SdpRelaxation {
    using monomial_type = Monomial<K>;
    using operator_type = Operator<K>;
    using polynomial_type = Polynomial<Monomial<K>, C>;
    using matrix_type = MomentMatrixCore<Monomial<K>, C>;
    using coefficient_type = C;

    // (p, c) reads <p> = c: the moment equalities, then the normalisation
    // equalities (the caller's, then the defaults (1·I_k, 1)); p rewritten.
    std::vector<std::pair<polynomial_type, C>> moment_equalities;
    // (p, c) reads <p> >= c: moment, then normalisation inequalities.
    std::vector<std::pair<polynomial_type, Real>> moment_inequalities;
    // The rewritten objective (hermitian after rewriting).
    polynomial_type objective;
    // The rules as given.
    SubstitutionMap<K> substitutions;
    // All the rules when some rule is general (then `substitutions` is
    // empty); empty for plain rules.
    RuleMap<K> general_substitutions;
    // Rewritten operator constraints (p = 0, p ⪰ 0), grouped by index, in input order;
    // keys only for indices that carry constraints.
    std::map<MomentMatrixId, std::vector<polynomial_type>> equalities;
    std::map<MomentMatrixId, std::vector<polynomial_type>> inequalities;
    // One finished moment matrix and its generating set per index of the variables.
    std::map<MomentMatrixId, matrix_type> moment_matrices;
    std::map<MomentMatrixId, std::vector<monomial_type>> generating_sets;
    // One localising matrix per operator constraint, in the order of
    // equalities[k] / inequalities[k]; an empty list for an index without.
    std::map<MomentMatrixId, std::vector<matrix_type>> localising_moment_matrices_equalities;
    std::map<MomentMatrixId, std::vector<matrix_type>> localising_moment_matrices_inequalities;
    // The strategy of every rewrite; set before set_relaxation runs.
    RewritingStrategy substitution_strategy = RewritingStrategy::Greedy;
};

// The problem, already converted to native values; consumed by set_relaxation.
template <Commutativity K, Coefficient C>
struct RelaxationProblem {
    using polynomial_type = Polynomial<Monomial<K>, C>;

    RelaxationLevel level = 0;
    std::vector<Operator<K>> variables;
    polynomial_type objective;
    SubstitutionMap<K> substitutions;
    // General rules (right sides 0, c·w or polynomials); rules here that are
    // all plain act exactly as the same rules in `substitutions`.
    RuleMap<K> general_substitutions;
    // Generating monomials beyond the words up to `level`: blocks appended
    // after the level's blocks to the moment matrix of each monomial's index,
    // each rewritten (every term of a polynomial counts) and deduplicated,
    // and sorted into monomial order within its block when
    // `sort_extra_generators`.
    std::vector<std::vector<Monomial<K>>> extra_generators;
    bool sort_extra_generators = true;
    // Generating words named by party labels, as NPA levels such as "1+AB"
    // write them: for each entry, every product of one variable (or adjoint)
    // with each label in turn, in odometer order; one sorted block per entry,
    // placed before `extra_generators`.
    std::vector<std::vector<Label>> party_words;
    std::vector<polynomial_type> operator_equalities;
    std::vector<polynomial_type> operator_inequalities;
    std::vector<std::pair<polynomial_type, C>> moment_equalities;
    std::vector<std::pair<polynomial_type, Real>> moment_inequalities;
    std::vector<std::pair<polynomial_type, C>> normalisation_equalities;
    std::vector<std::pair<polynomial_type, Real>> normalisation_inequalities;
    // Refuse, before any matrix is built, a relaxation whose estimated peak
    // memory exceeds this many bytes (0: no limit), with "The relaxation
    // would need {about|at least} {bytes} of memory (moment matrices of
    // order {n, ...}), more than the limit of {bytes}." and then this hint.
    std::uint64_t memory_limit = 0;
    std::string memory_limit_hint;
};

// Fills `state` (empty, with substitution_strategy set) from the problem:
// variable sets per index; operator constraints partitioned and rewritten;
// default normalisations <I_k> = 1 for indices no normalisation constraint
// mentions; moment constraints rewritten; the objective rewritten and checked
// to be hermitian; per index the generating set, the moment matrix and the
// localising matrices. Emits the builder's log records (target
// kalvorin::relaxations::sdp_relaxation) at their levels.
//
// Stops at the first failure, leaving a partly filled state, with one of:
//   "The polynomial at index {n} in the operator {equality|inequality}
//    constraints isn't defined using a unique moment matrix identifier."
//   "The polynomial at index {n} in the operator {equality|inequality}
//    constraints is defined using the moment matrix identifier {k} which
//    isn't associated with a moment matrix."
//   "The polynomial at index {n} in the operator {equality|inequality}
//    constraints has degree {d}, which exceeds twice the relaxation level {l}."
//   "The relaxation level {l} is too large for operator constraints: twice the
//    level must not exceed 255."
//   "The objective polynomial must be hermitian but its difference with its
//    adjoint is {d}."
//   "The generating monomial {m} uses the moment matrix identifier {k} which
//    isn't associated with a moment matrix."
//   "The operator constraint {p} has degree {d}, which exceeds twice the
//    largest complete level {l} of the generating set of moment matrix {k}."
//
// With extra generating monomials, the localising matrices of index k use
// the largest complete level d of its generating set (the largest d such
// that every word of up to d operators, rewritten, is a generating
// monomial): the words up to d - ceil(deg p / 2), as at integer level d.
//
// Under general rules the moment matrices are built by
// build_general_moment_matrix, and the relations between moments it lists
// are appended to moment_equalities after the normalisations, index by
// index.
//   or the text of a failing rewrite, product or localising matrix.
template <Commutativity K, Coefficient C>
Result<void> set_relaxation(SdpRelaxation<K, C>& state, RelaxationProblem<K, C> problem);

// The same, returning a fresh relaxation with the given strategy.
template <Commutativity K, Coefficient C>
Result<SdpRelaxation<K, C>> build_relaxation(RelaxationProblem<K, C> problem, RewritingStrategy strategy) {
    SdpRelaxation<K, C> state;
    state.substitution_strategy = strategy;
    if (auto done = set_relaxation(state, std::move(problem)); !done) return fail(std::move(done.error()));
    return state;
}

// The four instantiations by name.
using RealCommutativeRelaxation = SdpRelaxation<Commutativity::commutative, Real>;
using ComplexCommutativeRelaxation = SdpRelaxation<Commutativity::commutative, Complex>;
using RealNonCommutativeRelaxation = SdpRelaxation<Commutativity::noncommutative, Real>;
using ComplexNonCommutativeRelaxation = SdpRelaxation<Commutativity::noncommutative, Complex>;

extern template Result<void> set_relaxation(SdpRelaxation<Commutativity::commutative, Real>&,
                                            RelaxationProblem<Commutativity::commutative, Real>);
extern template Result<void> set_relaxation(SdpRelaxation<Commutativity::commutative, Complex>&,
                                            RelaxationProblem<Commutativity::commutative, Complex>);
extern template Result<void> set_relaxation(SdpRelaxation<Commutativity::noncommutative, Real>&,
                                            RelaxationProblem<Commutativity::noncommutative, Real>);
extern template Result<void> set_relaxation(SdpRelaxation<Commutativity::noncommutative, Complex>&,
                                            RelaxationProblem<Commutativity::noncommutative, Complex>);

}  // namespace kalvorin
