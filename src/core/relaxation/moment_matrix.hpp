// MomentMatrixCore: a symbolic matrix as canonical moments and the positions where they stand.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "coefficients/scalar.hpp"
#include "monomial/exponent_map.hpp"
#include "monomial/word.hpp"
#include "relaxation/monomial_keys.hpp"
#include "relaxation/position_matrix.hpp"
#include "relaxation/rewrite_engine.hpp"
#include "support/result.hpp"

namespace kalvorin {

// Where the moment of one canonical monomial v stands: `positions` holds
// v's own moment, `adjoint_positions` the moment of v's adjoint (the complex
// conjugate of v's). Without `adjoint_positions` the moment is real: v and
// its adjoint are one quantity and every position goes into `positions`.
// A present but empty `adjoint_positions` still marks a non-real moment.
template <Coefficient C>
struct CanonicalEntry {
    PositionMatrix<C> positions;
    std::optional<PositionMatrix<C>> adjoint_positions;

    bool is_real() const { return !adjoint_positions.has_value(); }

    friend bool operator==(const CanonicalEntry&, const CanonicalEntry&) = default;
};

// The answer of a canonical lookup: the canonical monomial, whether the
// monomial looked up was found as its (rewritten) adjoint, and whether the
// canonical moment is real.
template <MonomialType M>
struct CanonicalLookup {
    M monomial;
    bool through_adjoint = false;
    bool is_real = true;

    friend bool operator==(const CanonicalLookup&, const CanonicalLookup&) = default;
};

// The two writable maps get_mut hands out: a builder writes position (i, j)
// into `first` and the mirrored (j, i) into `second`, or into `first` when
// `second` is null. Valid until the next insert into the matrix.
template <Coefficient C>
struct MutableEntry {
    PositionMatrix<C>* first;
    PositionMatrix<C>* second;
};

// A symbolic square matrix of `size` rows: an ordered map from canonical
// monomial to CanonicalEntry, held as two parallel vectors (keys, entries)
// plus a hash index over the keys.
//
// Lifecycle: a builder creates it with its size, inserts canonical
// monomials (in any order) and writes positions through get_mut; finish()
// then sorts the keys into the monomial order and settles every position
// map. Iteration (key(k), entry(k) for k < entry_count()) follows the
// monomial order only after finish(); lookups work at any time.
//
// Invariants of a finished matrix built by the relaxation builder: every key
// carries the matrix's moment matrix index; of a monomial and its rewritten
// adjoint at most one is a key, whichever the builder met first; every
// position lies below size in both coordinates.
template <MonomialType M, Coefficient C>
class MomentMatrixCore {
public:
    using monomial_type = M;
    using coefficient_type = C;
    using entry_type = CanonicalEntry<C>;
    static constexpr Commutativity kind = M::kind;

    MomentMatrixCore() = default;
    explicit MomentMatrixCore(std::size_t size) : size_(size) {}

    // Trusted: `keys` ascending and unique, `entries` parallel and settled.
    MomentMatrixCore(canonical_t, std::size_t size, std::vector<M> keys, std::vector<entry_type> entries)
        : size_(size), keys_(std::move(keys)), entries_(std::move(entries)) {
        assert(keys_.size() == entries_.size());
        rebuild_index();
        finished_ = true;
    }

    // Number of rows (and columns).
    std::size_t size() const { return size_; }
    // Number of canonical monomials.
    std::size_t entry_count() const { return keys_.size(); }
    const M& key(std::size_t k) const { return keys_[k]; }
    const entry_type& entry(std::size_t k) const { return entries_[k]; }
    std::span<const M> keys() const { return keys_; }
    std::span<const entry_type> entries() const { return entries_; }
    bool finished() const { return finished_; }

    // The slot of canonical monomial m, or none.
    std::optional<std::size_t> find(const M& m) const {
        auto found = index_.find(monomial_hash(m), [&](std::uint32_t k) { return keys_[k] == m; });
        if (!found) return std::nullopt;
        return *found;
    }
    std::optional<std::size_t> find(std::span<const typename MonomialElements<kind>::element> elements,
                                    MomentMatrixId id) const {
        auto found = index_.find(view_hash<kind>(elements, id),
                                 [&](std::uint32_t k) { return view_equals<kind>(keys_[k], elements, id); });
        if (!found) return std::nullopt;
        return *found;
    }
    const entry_type* entry_of(const M& m) const {
        auto k = find(m);
        return k ? &entries_[*k] : nullptr;
    }

    // Adds a new canonical monomial (the caller has made sure that neither it
    // nor its rewritten adjoint is a key). The matrix is unfinished afterwards.
    entry_type& insert(M monomial, entry_type entry) {
        assert(!find(monomial));
        const std::uint32_t hash = monomial_hash(monomial);
        keys_.push_back(std::move(monomial));
        entries_.push_back(std::move(entry));
        index_.insert(hash, static_cast<std::uint32_t>(keys_.size() - 1));
        finished_ = false;
        return entries_.back();
    }

    // The maps a builder writes the moment of `monomial` into:
    //   monomial is a key: (its positions, its adjoint_positions or null);
    //   else its adjoint, rewritten by `engine`, is a key: non-real entry ->
    //     (adjoint_positions, positions), the maps swapped; real entry ->
    //     (positions, null);
    //   else none.
    // Fails with the rewriting failure text. Writes leave the matrix unfinished.
    Result<std::optional<MutableEntry<C>>> get_mut(const M& monomial, const RewriteEngine<kind>& engine) {
        if (auto k = find(monomial)) {
            finished_ = false;
            entry_type& e = entries_[*k];
            return MutableEntry<C>{&e.positions, e.adjoint_positions ? &*e.adjoint_positions : nullptr};
        }
        // Under general rules the adjoint counts only when it rewrites to
        // one monomial with coefficient one.
        auto adjoint = engine.rewrite_to_monomial(monomial.adjoint());
        if (!adjoint) return fail(std::move(adjoint.error()));
        if (!*adjoint) return std::optional<MutableEntry<C>>{};
        if (auto k = find(**adjoint)) {
            finished_ = false;
            entry_type& e = entries_[*k];
            if (e.adjoint_positions) return MutableEntry<C>{&*e.adjoint_positions, &e.positions};
            return MutableEntry<C>{&e.positions, nullptr};
        }
        return std::optional<MutableEntry<C>>{};
    }

    // (monomial, false, entry is real) when monomial is a key; else
    // (rewritten adjoint, true, entry is real) when the adjoint rewritten by
    // `engine` is a key; else fails with "Couldn't find monomial {m} or its
    // adjoint in the moment matrix." ({m} the monomial looked up). A failing
    // rewrite fails with its text.
    Result<CanonicalLookup<M>> get_canonical(const M& monomial, const RewriteEngine<kind>& engine) const {
        if (auto k = find(monomial)) return CanonicalLookup<M>{monomial, false, entries_[*k].is_real()};
        auto adjoint = engine.rewrite_to_monomial(monomial.adjoint());
        if (!adjoint) return fail(std::move(adjoint.error()));
        if (*adjoint) {
            if (auto k = find(**adjoint)) return CanonicalLookup<M>{std::move(**adjoint), true, entries_[*k].is_real()};
        }
        return fail("Couldn't find monomial " + monomial.text() + " or its adjoint in the moment matrix.");
    }

    // get_canonical without rewriting (strategy None, no rules): what the
    // Python method get_canonical asks for.
    Result<CanonicalLookup<M>> get_canonical(const M& monomial) const {
        return get_canonical(monomial, RewriteEngine<kind>());
    }

    // Sorts the keys into the monomial order and settles every position map.
    void finish();

    // Heap bytes held by keys' storage, entries, position maps and the index
    // (inline monomial storage counted in the vectors), for memory reports.
    std::size_t heap_bytes() const;

    // Equal size, keys and entries (a finished matrix compares in key order).
    friend bool operator==(const MomentMatrixCore& a, const MomentMatrixCore& b) {
        return a.size_ == b.size_ && a.keys_ == b.keys_ && a.entries_ == b.entries_;
    }

private:
    void rebuild_index() {
        index_.clear();
        index_.reserve(keys_.size());
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            index_.insert(monomial_hash(keys_[k]), static_cast<std::uint32_t>(k));
        }
    }

    std::size_t size_ = 0;
    std::vector<M> keys_;
    std::vector<entry_type> entries_;
    IdIndex index_;
    bool finished_ = true;
};

template <MonomialType M, Coefficient C>
void MomentMatrixCore<M, C>::finish() {
    for (auto& e : entries_) {
        e.positions.settle();
        if (e.adjoint_positions) e.adjoint_positions->settle();
    }
    if (!std::is_sorted(keys_.begin(), keys_.end())) {
        std::vector<std::uint32_t> order(keys_.size());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) { return keys_[a] < keys_[b]; });
        std::vector<M> keys;
        std::vector<entry_type> entries;
        keys.reserve(keys_.size());
        entries.reserve(entries_.size());
        for (std::uint32_t k : order) {
            keys.push_back(std::move(keys_[k]));
            entries.push_back(std::move(entries_[k]));
        }
        keys_ = std::move(keys);
        entries_ = std::move(entries);
        rebuild_index();
    }
    finished_ = true;
}

template <MonomialType M, Coefficient C>
std::size_t MomentMatrixCore<M, C>::heap_bytes() const {
    std::size_t bytes = keys_.capacity() * sizeof(M) + entries_.capacity() * sizeof(entry_type) + index_.heap_bytes();
    for (const auto& k : keys_) {
        if constexpr (M::kind == Commutativity::noncommutative) {
            if (k.word().capacity() > word_inline_capacity) {
                bytes += k.word().capacity() * sizeof(NonCommutativeOperator);
            }
        } else {
            if (k.exponents().capacity() > exponent_map_inline_capacity) {
                bytes += k.exponents().capacity() * sizeof(ExponentEntry);
            }
        }
    }
    for (const auto& e : entries_) {
        bytes += e.positions.heap_bytes();
        if (e.adjoint_positions) bytes += e.adjoint_positions->heap_bytes();
    }
    return bytes;
}

// Every canonical monomial's two sparse triples, in ascending monomial order:
// (positions as rows/cols/data, adjoint_positions likewise or none for a real
// moment). The matrix must be finished.
template <MonomialType M, Coefficient C>
struct CanonicalRowColData {
    const M* monomial;
    RowColData<C> positions;
    std::optional<RowColData<C>> adjoint_positions;
};

template <MonomialType M, Coefficient C>
std::vector<CanonicalRowColData<M, C>> as_row_col_data_format(const MomentMatrixCore<M, C>& matrix) {
    assert(matrix.finished());
    std::vector<CanonicalRowColData<M, C>> out;
    out.reserve(matrix.entry_count());
    for (std::size_t k = 0; k < matrix.entry_count(); ++k) {
        const auto& e = matrix.entry(k);
        CanonicalRowColData<M, C> item{
            &matrix.key(k), position_matrix_to_row_col_data_format(e.positions, matrix.size()), std::nullopt};
        if (e.adjoint_positions) {
            item.adjoint_positions = position_matrix_to_row_col_data_format(*e.adjoint_positions, matrix.size());
        }
        out.push_back(std::move(item));
    }
    return out;
}

// The positions at which the moment of `monomial` itself stands, as indexing
// a moment matrix from Python asks: the key's `positions`; else, when the
// unrewritten adjoint is a key, that entry's `adjoint_positions` if present,
// otherwise its `positions`; else none (the caller raises "Couldn't find
// monomial {} in the moment matrix.").
template <MonomialType M, Coefficient C>
const PositionMatrix<C>* positions_of(const MomentMatrixCore<M, C>& matrix, const M& monomial) {
    if (const auto* e = matrix.entry_of(monomial)) return &e->positions;
    if (const auto* e = matrix.entry_of(monomial.adjoint())) {
        return e->adjoint_positions ? &*e->adjoint_positions : &e->positions;
    }
    return nullptr;
}

using RealCommutativeMomentMatrix = MomentMatrixCore<CommutativeMonomial, Real>;
using ComplexCommutativeMomentMatrix = MomentMatrixCore<CommutativeMonomial, Complex>;
using RealNonCommutativeMomentMatrix = MomentMatrixCore<NonCommutativeMonomial, Real>;
using ComplexNonCommutativeMomentMatrix = MomentMatrixCore<NonCommutativeMonomial, Complex>;

extern template class MomentMatrixCore<CommutativeMonomial, Real>;
extern template class MomentMatrixCore<CommutativeMonomial, Complex>;
extern template class MomentMatrixCore<NonCommutativeMonomial, Real>;
extern template class MomentMatrixCore<NonCommutativeMonomial, Complex>;

}  // namespace kalvorin
