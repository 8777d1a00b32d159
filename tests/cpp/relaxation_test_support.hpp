// Relaxation test support: position tables, problem builders and the plain reference algorithm.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "relaxation/builder.hpp"
#include "relaxation/moment_matrix.hpp"
#include "test_support.hpp"

namespace kalvorin::testing {

// A position map as an ordered table, so a mismatch names the position.
template <Coefficient C>
using PositionTable = std::map<std::pair<std::size_t, std::size_t>, C>;

// Each stored position becomes one (row, col) key, so two tables compare equal regardless of the
// order in which positions were stored. If the same position appears twice, the later coefficient
// overwrites the earlier one.
template <Coefficient C>
PositionTable<C> table_of(const PositionMatrix<C>& positions) {
    PositionTable<C> out;
    for (std::size_t k = 0; k < positions.size(); ++k) out[{positions.row(k), positions.col(k)}] = positions.coefficient(k);
    return out;
}

// Every listed position gets coefficient 1. A position listed twice collapses into a single key.
template <Coefficient C>
PositionTable<C> ones(std::initializer_list<std::pair<std::size_t, std::size_t>> at) {
    PositionTable<C> out;
    for (auto p : at) out[p] = C{1.0};
    return out;
}

// Expected content of one canonical entry: positions, and adjoint positions
// for a non-real moment.
template <MonomialType M, Coefficient C>
struct ExpectedEntry {
    M monomial;
    PositionTable<C> positions;
    std::optional<PositionTable<C>> adjoint_positions;
};

// Canonical entries are checked in index order against `expected`. The entry count is asserted
// first so that `expected[k]` and `matrix.entry(k)` stay in range. The presence of adjoint
// positions is asserted before the optional is dereferenced.
template <MonomialType M, Coefficient C>
void expect_matrix(const MomentMatrixCore<M, C>& matrix, std::size_t size,
                   const std::vector<ExpectedEntry<M, C>>& expected) {
    ASSERT_TRUE(matrix.finished());
    EXPECT_EQ(matrix.size(), size);
    ASSERT_EQ(matrix.entry_count(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("canonical entry " + std::to_string(k) + " " + expected[k].monomial.text());
        EXPECT_EQ(matrix.key(k), expected[k].monomial);
        EXPECT_EQ(table_of(matrix.entry(k).positions), expected[k].positions);
        ASSERT_EQ(matrix.entry(k).adjoint_positions.has_value(), expected[k].adjoint_positions.has_value());
        if (expected[k].adjoint_positions) {
            EXPECT_EQ(table_of(*matrix.entry(k).adjoint_positions), *expected[k].adjoint_positions);
        }
    }
}

// The moment matrix walk written plainly, one ordered map per position map,
// straight from its definition: the reference the fast builder must match
// bit for bit.
template <Commutativity K, Coefficient C>
struct PlainMatrix {
    using M = Monomial<K>;
    // Entries are keyed by canonical monomial in the monomial's own ordering. `first` holds the
    // positions. `second` holds the adjoint positions and is set only when the moment is not real.
    std::map<M, std::pair<PositionTable<C>, std::optional<PositionTable<C>>>> entries;
};

// Walks the upper triangle, j >= i, and mirrors each position to (j, i). Row 0 takes g[j] as
// written, with no product or rewrite. That equals the product only when g[0] is the identity,
// which is what plain_generating_set puts first.
template <Commutativity K, Coefficient C>
PlainMatrix<K, C> plain_moment_matrix(const std::vector<Monomial<K>>& g, const SubstitutionMap<K>& rules,
                                      RewritingStrategy strategy) {
    using M = Monomial<K>;
    PlainMatrix<K, C> out;
    for (std::size_t i = 0; i < g.size(); ++i) {
        for (std::size_t j = i; j < g.size(); ++j) {
            M p = g[j];
            if (i != 0) {
                auto product = multiply(g[i].adjoint(), g[j]);
                EXPECT_TRUE(product);
                p = *rewrite(*product, rules, strategy);
            }
            PositionTable<C>* first = nullptr;
            PositionTable<C>* second = nullptr;
            // If p already has an entry, (i, j) joins its positions. (j, i) joins its adjoint
            // table, or the same table when there is none. Otherwise p may be the adjoint of an
            // earlier key q. In that case the roles swap: (i, j) goes into q's adjoint table and
            // (j, i) into q's positions.
            if (auto at = out.entries.find(p); at != out.entries.end()) {
                first = &at->second.first;
                second = at->second.second ? &*at->second.second : nullptr;
            } else {
                const M q = *rewrite(p.adjoint(), rules, strategy);
                if (auto adj = out.entries.find(q); adj != out.entries.end()) {
                    if (adj->second.second) {
                        first = &*adj->second.second;
                        second = &adj->second.first;
                    } else {
                        first = &adj->second.first;
                    }
                }
            }
            // A position placed under an existing key must not also create a new entry.
            if (first != nullptr) {
                (*first)[{i, j}] = C{1.0};
                (second ? *second : *first)[{j, i}] = C{1.0};
                continue;
            }
            // With a real coefficient, or a self-adjoint p, both positions share one table. On the
            // diagonal, i = j = 2 gives the single key {2, 2}. Otherwise (i, j) and (j, i) go to
            // separate tables.
            const M q = *rewrite(p.adjoint(), rules, strategy);
            if (!is_complex_v<C> || p == q) {
                out.entries[p] = {PositionTable<C>{{{i, j}, C{1.0}}, {{j, i}, C{1.0}}}, std::nullopt};
            } else {
                out.entries[p] = {PositionTable<C>{{{i, j}, C{1.0}}}, PositionTable<C>{{{j, i}, C{1.0}}}};
            }
        }
    }
    return out;
}

// The generating set written plainly: every word by recursion, rewritten,
// kept when no earlier level holds it; levels ascending.
template <Commutativity K>
std::vector<Monomial<K>> plain_generating_set(const std::vector<Operator<K>>& variables, MomentMatrixId k,
                                              unsigned level, const SubstitutionMap<K>& rules,
                                              RewritingStrategy strategy) {
    using M = Monomial<K>;
    // The ordered set removes duplicates when an operator is its own adjoint, and fixes the order
    // in which letters are tried.
    std::set<Operator<K>> v;
    for (auto x : variables) {
        if (x.moment_matrix_id() == k) {
            v.insert(x);
            v.insert(x.adjoint());
        }
    }
    // Level 0 is the identity alone, so the identity always heads the output.
    std::vector<std::set<M>> levels{{M::identity(k)}};
    std::vector<M> words{};
    std::vector<M> frontier{M::identity(k)};
    for (unsigned l = 1; l <= level; ++l) {
        std::set<M> block;
        std::vector<M> next;
        for (const M& prefix : frontier) {
            for (auto x : v) {
                M m = prefix.is_identity() ? M(x) : *multiply(prefix, M(x));
                // The frontier extends the unrewritten words. Level l therefore holds every raw
                // word of length l, even when a shorter rewrite collides.
                next.push_back(m);
                M r = *rewrite(m, rules, strategy);
                // A rewritten word is kept only if neither this level nor any earlier level
                // already holds it. This is what leaves each monomial at its lowest level.
                bool seen = block.contains(r);
                for (const auto& earlier : levels) seen = seen || earlier.contains(r);
                if (!seen) block.insert(r);
            }
        }
        frontier = std::move(next);
        levels.push_back(std::move(block));
    }
    std::vector<M> out;
    // Levels are concatenated in ascending order. Within a level, words follow the monomial
    // ordering of std::set.
    for (const auto& block : levels) out.insert(out.end(), block.begin(), block.end());
    return out;
}

// The plain entries iterate in monomial order, so canonical entry k of the built matrix must carry
// the k-th smallest key.
template <Commutativity K, Coefficient C>
void expect_same_as_plain(const MomentMatrixCore<Monomial<K>, C>& matrix, const PlainMatrix<K, C>& plain) {
    ASSERT_EQ(matrix.entry_count(), plain.entries.size());
    std::size_t k = 0;
    for (const auto& [monomial, maps] : plain.entries) {
        SCOPED_TRACE("canonical entry " + monomial.text());
        EXPECT_EQ(matrix.key(k), monomial);
        EXPECT_EQ(table_of(matrix.entry(k).positions), maps.first);
        ASSERT_EQ(matrix.entry(k).adjoint_positions.has_value(), maps.second.has_value());
        if (maps.second) {
            EXPECT_EQ(table_of(*matrix.entry(k).adjoint_positions), *maps.second);
        }
        ++k;
    }
}

}  // namespace kalvorin::testing
