// What get_relaxation hands to the relaxation builder, once every Python
// argument has been converted.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "constraints.hpp"
#include "relaxation/builder.hpp"
#include "rewriting/rewriting.hpp"

namespace kalvorin::py {

template <Commutativity K, Coefficient C>
struct RelaxationInput {
    RewritingStrategy strategy = RewritingStrategy::Greedy;
    RelaxationProblem<K, C> problem;
};

// Builds the relaxation and returns it as a new object of the variant's
// relaxation class; builder failures are raised as ValueError.
template <Commutativity K, Coefficient C>
Ref build_relaxation(RelaxationInput<K, C>&& input);

}  // namespace kalvorin::py
