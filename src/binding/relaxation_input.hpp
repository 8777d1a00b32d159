// What get_relaxation hands to the relaxation builder, once every Python
// argument has been converted.
#pragma once

#include <cstdint>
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

// Sizes the relaxation without building it (see kalvorin.sizing) and
// returns the sizes as plain Python data: a dict with "complete",
// "peak_bytes", "kept_bytes" and "indices" (moment matrix index -> dict of
// "level_sizes" and the (order, cells, moments, moments_counted, bytes)
// tuples of "moment_matrix", "localising_equalities" and
// "localising_inequalities").
template <Commutativity K, Coefficient C>
Ref size_relaxation(RelaxationInput<K, C>&& input, bool count_moments);

// The memory limit of the builder's guard, in bytes (0: none). Until set,
// twice the machine's physical memory.
std::uint64_t memory_limit();
// The guard's message ends with this: how to raise the limit.
inline constexpr const char* memory_limit_hint =
    " Raise the limit with kalvorin.sizing.set_memory_limit(bytes), or lift it with "
    "kalvorin.sizing.set_memory_limit(None).";

// `_set_memory_limit(bytes)` (None: no limit; -1: back to the default) and
// `_memory_limit()` (the limit in force, None when there is none): the
// private helpers behind kalvorin.sizing.
PyMethodDef* set_memory_limit_def();
PyMethodDef* get_memory_limit_def();
// `_relaxation_size(...)`: get_relaxation's arguments plus the keyword
// `count_moments`; returns the dict of size_relaxation.
PyMethodDef* relaxation_size_def();

}  // namespace kalvorin::py
