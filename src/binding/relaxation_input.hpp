// What get_relaxation hands to the relaxation builder, once every Python
// argument has been converted.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "constraints.hpp"
#include "rewriting/rewriting.hpp"

namespace kalvorin::py {

template <Commutativity K, Coefficient C>
struct RelaxationInput {
    using Mon = Monomial<K>;
    using Poly = Polynomial<Mon, C>;

    RewritingStrategy strategy = RewritingStrategy::Greedy;
    std::uint8_t level = 0;
    std::vector<Operator<K>> variables;
    Poly objective;
    SubstitutionMap<K> substitutions;
    std::vector<Poly> operator_equalities;
    std::vector<Poly> operator_inequalities;
    std::vector<std::pair<Poly, C>> moment_equalities;
    std::vector<std::pair<Poly, Real>> moment_inequalities;
    std::vector<std::pair<Poly, C>> normalization_equalities;
    std::vector<std::pair<Poly, Real>> normalization_inequalities;
};

// Builds the relaxation and returns it as a new object of the variant's
// relaxation class; builder failures are raised as ValueError.
template <Commutativity K, Coefficient C>
Ref build_relaxation(RelaxationInput<K, C>&& input);

}  // namespace kalvorin::py
