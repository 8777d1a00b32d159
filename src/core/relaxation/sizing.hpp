// The size of a relaxation before it is built: generating sets, matrix
// orders, entry counts and an estimate of the memory the build needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "relaxation/builder.hpp"
#include "support/result.hpp"

namespace kalvorin {

// One symbolic matrix (a moment matrix or a localising matrix).
struct MatrixSize {
    // Number of rows (and columns): the generating monomials it is built on.
    std::size_t order = 0;
    // Cells of the upper triangle, diagonal included: order·(order+1)/2.
    std::uint64_t cells = 0;
    // Canonical moments (keys). Moment matrices: counted by the builder's
    // walk over the cells with an 8-byte fingerprint per distinct product
    // in place of the matrix (exact but for fingerprint collisions, about
    // one in 2^63 per pair), or, when the walk is skipped, estimated from
    // the cells. Localising matrices: an upper bound.
    std::uint64_t moments = 0;
    bool moments_counted = false;
    // Memory the finished matrix holds, in bytes (estimate).
    std::uint64_t bytes = 0;
};

// The matrices of one moment matrix index.
struct IndexSize {
    MomentMatrixId id = 0;
    // |L_0|, |L_1|, ...: the generating set by word length (exact).
    std::vector<std::size_t> level_sizes;
    MatrixSize moment_matrix;
    std::vector<MatrixSize> localising_equalities;
    std::vector<MatrixSize> localising_inequalities;
};

struct RelaxationSize {
    std::vector<IndexSize> indices;
    // The most memory in use at once during the build, in bytes (estimate),
    // and what the finished relaxation keeps.
    std::uint64_t peak_bytes = 0;
    std::uint64_t kept_bytes = 0;
    // False when the generating sets were not enumerated to the end because
    // the memory already needed exceeded `give_up_bytes`: the sizes are then
    // lower bounds.
    bool complete = true;
};

struct SizingOptions {
    // Count the canonical moments of each moment matrix (a walk over its
    // cells, no matrix kept); without it they are estimated from the cells.
    bool count_moments = true;
    // Stop enumerating once the memory the sets already imply exceeds this.
    std::uint64_t give_up_bytes = ~std::uint64_t{0};
};

// Sizes the relaxation of `problem` without building its matrices. Fails
// with the builder's messages for problems the builder refuses (operator
// constraints without a unique index, and the like), or with
// stopped_message when the thread's stop hook asks.
template <Commutativity K, Coefficient C>
Result<RelaxationSize> size_relaxation(const RelaxationProblem<K, C>& problem, RewritingStrategy strategy,
                                       const SizingOptions& options = {});

// Human-readable byte counts in messages: "1.5 GiB", "730 MiB", "12 KiB".
std::string bytes_text(std::uint64_t bytes);

extern template Result<RelaxationSize> size_relaxation(const RelaxationProblem<Commutativity::commutative, Real>&,
                                                       RewritingStrategy, const SizingOptions&);
extern template Result<RelaxationSize> size_relaxation(const RelaxationProblem<Commutativity::commutative, Complex>&,
                                                       RewritingStrategy, const SizingOptions&);
extern template Result<RelaxationSize> size_relaxation(const RelaxationProblem<Commutativity::noncommutative, Real>&,
                                                       RewritingStrategy, const SizingOptions&);
extern template Result<RelaxationSize> size_relaxation(const RelaxationProblem<Commutativity::noncommutative, Complex>&,
                                                       RewritingStrategy, const SizingOptions&);

}  // namespace kalvorin
