// set_relaxation: variable sets, constraints, generating sets, moment and localising matrices.
#include "relaxation/builder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <optional>
#include <set>
#include <string>

#include "logging/log.hpp"
#include "relaxation/general_matrix.hpp"
#include "relaxation/localising.hpp"
#include "relaxation/monomial_keys.hpp"
#include "relaxation/rewrite_engine.hpp"
#include "relaxation/sizing.hpp"
#include "support/stop.hpp"

namespace kalvorin {

namespace {

constexpr auto target = log::sdp_relaxation_target;

template <MonomialType M>
std::string text_of(const M& m) {
    return m.text();
}

// Wall-clock seconds since a step began, for the progress records.
class StepTimer {
public:
    StepTimer() : start_(std::chrono::steady_clock::now()) {}
    std::string seconds() const {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        char text[32];
        std::snprintf(text, sizeof text, "%.3f s", elapsed.count());
        return text;
    }

private:
    std::chrono::steady_clock::time_point start_;
};

std::string counts_text(const std::vector<std::size_t>& counts) {
    std::string text;
    for (std::size_t c : counts) {
        if (!text.empty()) text += ", ";
        text += std::to_string(c);
    }
    return text;
}

// ---------------------------------------------------------------------------
// Products and rewrites on flat views. The non-commutative builder works on
// reusable scratch words (no monomial is built for a product that turns out
// to be known already); the commutative one on monomials. Both give exactly
// the algebra's products and rewrites.

template <Commutativity K>
struct Scratch;

template <>
struct Scratch<Commutativity::noncommutative> {
    using M = NonCommutativeMonomial;
    ScratchWord word;
    MomentMatrixId id = 0;

    std::span<const NonCommutativeOperator> view() const { return word.span(); }
    M monomial() const { return M(canonical, M::Word(word.span()), id); }

    void assign(const M& m) { assign_view(m.operators(), m.moment_matrix_id()); }
    void assign_view(std::span<const NonCommutativeOperator> view, MomentMatrixId index) {
        word.assign(view.data(), view.data() + view.size());
        id = index;
    }
    // this = left × right.
    Result<void> assign_product(const M& left, const M& right) {
        assign(left);
        return detail::multiply_words_into(word, id, right.operators(), right.moment_matrix_id());
    }
    // this = rewrite(adjoint(other)).
    Result<void> assign_rewritten_adjoint(const Scratch& other, const RewriteEngine<Commutativity::noncommutative>& e) {
        word.clear();
        for (auto it = other.word.end(); it != other.word.begin();) word.push_back((--it)->adjoint());
        id = other.id;
        return e.rewrite_in_place(word, id);
    }
    Result<void> rewrite(const RewriteEngine<Commutativity::noncommutative>& e, const ScanPrefix* prefix = nullptr) {
        return e.rewrite_in_place(word, id, prefix);
    }
    bool operator==(const Scratch& o) const { return id == o.id && word == o.word; }
};

template <>
struct Scratch<Commutativity::commutative> {
    using M = CommutativeMonomial;
    M value;

    std::span<const ExponentEntry> view() const { return value.entries(); }
    MomentMatrixId id_of() const { return value.moment_matrix_id(); }
    const M& monomial() const { return value; }

    void assign(const M& m) { value = m; }
    void assign_view(std::span<const ExponentEntry> view, MomentMatrixId index) {
        value = MonomialElements<Commutativity::commutative>::make(view, index);
    }
    Result<void> assign_product(const M& left, const M& right) {
        auto product = multiply(left, right);
        if (!product) return fail(std::move(product.error()));
        value = std::move(*product);
        return {};
    }
    Result<void> assign_rewritten_adjoint(const Scratch& other, const RewriteEngine<Commutativity::commutative>& e) {
        auto rewritten = e.rewrite(other.value.adjoint());
        if (!rewritten) return fail(std::move(rewritten.error()));
        value = std::move(*rewritten);
        return {};
    }
    Result<void> rewrite(const RewriteEngine<Commutativity::commutative>& e, const void* = nullptr) {
        auto rewritten = e.rewrite(value);
        if (!rewritten) return fail(std::move(rewritten.error()));
        value = std::move(*rewritten);
        return {};
    }
    bool operator==(const Scratch& o) const { return value == o.value; }
};

template <Commutativity K>
MomentMatrixId scratch_id(const Scratch<K>& s) {
    if constexpr (K == Commutativity::noncommutative) {
        return s.id;
    } else {
        return s.id_of();
    }
}

// ---------------------------------------------------------------------------
// Generating sets.

// L_0 = {I_k}; L_l holds the rewritten products of the words of length l over
// the variable set (odometer order, the last position fastest) that no
// earlier or current level holds; each level ascending.
//
// `quiet` leaves out the log records (a size estimate walks the same sets
// ahead of the build). Once the sets hold more than `max_order` monomials,
// the enumeration ends there and sets `*cut`: the sets that come back are
// then only a part (fewer, the last one partial).
template <Commutativity K>
Result<std::vector<std::vector<Monomial<K>>>> generate_level_sets(
    MomentMatrixId k, const std::vector<Operator<K>>& variables, RelaxationLevel level, const RewriteEngine<K>& engine,
    bool quiet = false, std::uint64_t max_order = ~std::uint64_t{0}, bool* cut = nullptr) {
    using M = Monomial<K>;
    std::vector<std::vector<M>> levels(std::size_t{level} + 1);
    levels[0].push_back(M::identity(k));
    ViewTable<K> seen;
    seen.insert(MonomialElements<K>::of(levels[0][0]), k, monomial_hash(levels[0][0]), 0);
    if (!quiet) {
        log::debug(target,
                   [&] { return "Generating indexing set for moment matrix identifier " + std::to_string(k) + "."; });
    }
    std::uint64_t order = 1;

    const std::size_t v = variables.size();
    std::vector<M> singles;
    singles.reserve(v);
    for (const auto& x : variables) singles.emplace_back(x);

    for (std::size_t l = 1; l <= level; ++l) {
        if (order > max_order) {
            levels.resize(l);
            if (cut != nullptr) *cut = true;
            break;
        }
        if (!quiet) log::debug(target, [&] { return "Generating monomials of length " + std::to_string(l) + "."; });
        if (v == 0) continue;
        std::vector<std::size_t> digit(l, 0);
        // prefix[t] = o_1 · ... · o_(t+1), reused while the leading digits stay.
        std::vector<Scratch<K>> prefix(l);
        std::size_t changed = 0;
        Scratch<K> rewritten;
        StopCheck stop;
        for (;;) {
            if (stop()) return fail(stopped_message);
            for (std::size_t t = changed; t < l; ++t) {
                if (t == 0) {
                    prefix[0].assign(singles[digit[0]]);
                } else if constexpr (K == Commutativity::noncommutative) {
                    prefix[t].word.assign(prefix[t - 1].word.begin(), prefix[t - 1].word.end());
                    prefix[t].id = prefix[t - 1].id;
                    const M& next = singles[digit[t]];
                    if (auto ok = detail::multiply_words_into(prefix[t].word, prefix[t].id, next.operators(),
                                                              next.moment_matrix_id());
                        !ok) {
                        return fail(std::move(ok.error()));
                    }
                } else {
                    if (auto ok = prefix[t].assign_product(prefix[t - 1].value, singles[digit[t]]); !ok) {
                        return fail(std::move(ok.error()));
                    }
                }
            }
            const Scratch<K>& m = prefix[l - 1];
            if (!quiet) log::trace(target, [&] { return "New monomial: " + text_of(m.monomial()) + "."; });
            // Over the bound: the rest of this length is not worth
            // enumerating (sizes only; the sets are then a part).
            auto over = [&] {
                if (order + levels[l].size() <= max_order) return false;
                std::sort(levels[l].begin(), levels[l].end());
                levels.resize(l + 1);
                if (cut != nullptr) *cut = true;
                return true;
            };
            if (engine.general()) {
                // Every term of the rewritten word is a generating monomial;
                // a word that rewrites to zero adds none.
                auto terms = engine.rewrite_terms(m.monomial());
                if (!terms) return fail(std::move(terms.error()));
                for (const auto& [w, c] : *terms) {
                    if (!quiet) log::trace(target, [&] { return "Rewritten monomial: " + text_of(w) + "."; });
                    const auto view = MonomialElements<K>::of(w);
                    const std::uint32_t hash = view_hash<K>(view, w.moment_matrix_id());
                    if (seen.find(view, w.moment_matrix_id(), hash)) continue;
                    if (!quiet) {
                        log::trace(target, [&] {
                            return "Adding the rewritten monomial to the indexing set at level " + std::to_string(l) +
                                   ".";
                        });
                    }
                    seen.insert(view, w.moment_matrix_id(), hash, 0);
                    levels[l].push_back(w);
                    if (over()) return levels;
                }
            } else {
                rewritten = m;
                if (auto ok = rewritten.rewrite(engine); !ok) return fail(std::move(ok.error()));
                if (!quiet) {
                    log::trace(target, [&] { return "Rewritten monomial: " + text_of(rewritten.monomial()) + "."; });
                }
                const auto view = rewritten.view();
                const MomentMatrixId id = scratch_id(rewritten);
                const std::uint32_t hash = view_hash<K>(view, id);
                if (!seen.find(view, id, hash)) {
                    if (!quiet) {
                        log::trace(target, [&] {
                            return "Adding the rewritten monomial to the indexing set at level " + std::to_string(l) +
                                   ".";
                        });
                    }
                    seen.insert(view, id, hash, 0);
                    levels[l].push_back(rewritten.monomial());
                    if (over()) return levels;
                }
            }
            // Odometer step: the last position varies fastest.
            std::size_t t = l;
            while (t > 0 && ++digit[t - 1] == v) digit[--t] = 0;
            if (t == 0) break;
            changed = t - 1;
            // Commutative prefixes are recomputed from the first position so
            // that the products (and their trace records) are those of
            // multiplying each word out from its first operator.
            if constexpr (K == Commutativity::commutative) changed = 0;
        }
        std::sort(levels[l].begin(), levels[l].end());
        order += levels[l].size();
    }
    return levels;
}

// ---------------------------------------------------------------------------
// Moment matrix.

// Each upper-triangle cell (i, j) records the slot of the canonical entry
// whose moment stands there and which maps its two writes go to: bit 1 for
// (i, j), bit 0 for the mirror (j, i); 0 = positions, 1 = adjoint_positions.
// Positions are then laid out per entry in one row-major sweep, so every
// position list comes out sorted without sorting it.
constexpr std::uint32_t max_entries = std::uint32_t{1} << 30;

// The walk writes every cell, so the cells are left uninitialised: zeroing
// them first would be one more pass over hundreds of megabytes, and one
// that no stop request could interrupt.
template <class T>
struct UninitialisedTableAllocator : LargeTableAllocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedTableAllocator<U>;
    };
    UninitialisedTableAllocator() = default;
    template <class U>
    UninitialisedTableAllocator(const UninitialisedTableAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};

template <Commutativity K, Coefficient C>
Result<MomentMatrixCore<Monomial<K>, C>> build_moment_matrix(const std::vector<Monomial<K>>& generators,
                                                             const RewriteEngine<K>& engine) {
    using M = Monomial<K>;
    constexpr bool complex_valued = is_complex_v<C>;
    const std::size_t n = generators.size();
    std::vector<M> keys;
    std::vector<std::uint8_t> real;
    std::vector<std::uint32_t, UninitialisedTableAllocator<std::uint32_t>> cells(n * (n + 1) / 2);
    {
        // The walk's tables are dropped before the positions are laid out.
        std::vector<M> adjoints;
        adjoints.reserve(n);
        for (const M& g : generators) adjoints.push_back(g.adjoint());

        // Keys (values: slot << 1) and, for products found through their rewritten
        // adjoint, the answer of that search (slot << 1 | 1), so that each distinct
        // product pays for one adjoint rewrite at most. Keys are never removed and
        // a remembered product never becomes a key, so a remembered answer stays
        // what a fresh search would give.
        ViewTable<K> known;

        // Row by row: first every product of the row with its rewrite (pure, so
        // they may run ahead of the lookups), then the lookups in cell order with
        // the hash slots and keys of the cells a few steps ahead prefetched,
        // which hides most of the memory latency of a table far larger than the
        // caches. A failure ahead is reported only after the cells before it.
        using element = typename MonomialElements<K>::element;
        constexpr std::size_t ahead = 16;
        // Only grows: the part in use ends at row_offsets.back(), so a rewrite
        // can be written straight into the room past it.
        std::vector<element> row_elements;
        std::vector<std::uint32_t> row_offsets;
        std::vector<std::uint32_t> row_hashes;
        std::vector<MomentMatrixId> row_ids;
        constexpr std::uint32_t missing = ~std::uint32_t{0};
        std::vector<std::uint32_t> row_values;
        std::vector<std::uint32_t> missed;
        std::vector<element> adjoint_elements;
        std::vector<std::uint32_t> adjoint_offsets;
        std::vector<MomentMatrixId> adjoint_ids;
        std::vector<std::uint32_t> adjoint_hashes;
        std::vector<std::uint8_t> adjoint_same;
        Scratch<K> p;
        Scratch<K> q;
        std::size_t cell = 0;
        WordSymbols generator_symbols;
        if constexpr (K == Commutativity::noncommutative) {
            generator_symbols = WordSymbols(engine, generators);
        }
        // Every product of row i starts with adjoint(g_i): its scan is done once.
        std::conditional_t<K == Commutativity::noncommutative, ScanPrefix, char> row_prefix{};
        StopCheck stop;
        for (std::size_t i = 0; i < n; ++i) {
            if (stop(n - i)) return fail(stopped_message);
            const auto* prefix = &row_prefix;
            if constexpr (K == Commutativity::noncommutative) engine.prepare(adjoints[i].operators(), row_prefix);
            row_offsets.assign(1, 0);
            row_hashes.clear();
            row_ids.clear();
            std::optional<std::string> failure;
            for (std::size_t j = i; j < n; ++j) {
                if constexpr (K == Commutativity::noncommutative) {
                    if (i > 0) {
                        // The rewrite lands in the row buffer itself.
                        const std::size_t at = row_offsets.back();
                        if (row_elements.size() < at + ScanPrefix::capacity) {
                            row_elements.resize(std::max(2 * row_elements.size(), at + ScanPrefix::capacity));
                        }
                        const std::ptrdiff_t length = engine.rewrite_product(
                            row_prefix, adjoints[i].operators(), generators[j].operators(),
                            generator_symbols.of(j), adjoints[i].moment_matrix_id(),
                            row_elements.data() + at);
                        if (length >= 0) {
                            const std::span<const element> view(row_elements.data() + at,
                                                                static_cast<std::size_t>(length));
                            row_offsets.push_back(static_cast<std::uint32_t>(at + view.size()));
                            row_ids.push_back(adjoints[i].moment_matrix_id());
                            row_hashes.push_back(view_hash<K>(view, adjoints[i].moment_matrix_id()));
                            continue;
                        }
                    }
                }
                if (i == 0) {
                    p.assign(generators[j]);
                } else if (auto ok = p.assign_product(adjoints[i], generators[j]); !ok) {
                    failure = std::move(ok.error());
                    break;
                } else if (auto rewritten = p.rewrite(engine, prefix); !rewritten) {
                    failure = std::move(rewritten.error());
                    break;
                }
                const auto view = p.view();
                const std::size_t at = row_offsets.back();
                if (row_elements.size() < at + view.size()) {
                    row_elements.resize(std::max(2 * row_elements.size(), at + view.size()));
                }
                std::copy(view.begin(), view.end(), row_elements.begin() + static_cast<std::ptrdiff_t>(at));
                row_offsets.push_back(static_cast<std::uint32_t>(at + view.size()));
                row_ids.push_back(scratch_id(p));
                row_hashes.push_back(view_hash<K>(view, scratch_id(p)));
            }
            const std::size_t computed = row_ids.size();
            // First the lookups of the whole row, then the rewritten adjoints
            // of the products not found, then, in cell order, the adjoint
            // lookups and inserts: the adjoints' hash slots are far apart in
            // a large table, and knowing them in advance lets them be
            // prefetched like the products'. Keys are never removed, so a
            // product found in the first pass is found the same way in cell
            // order; one missed there is looked up again before it is
            // inserted, since an earlier cell of the row may have added it.
            // The advance rewrites stop at the first failure; from that cell
            // on, each adjoint is rewritten when its cell comes, so a failure
            // is reported by the same cell, after the same cells, as before.
            row_values.resize(computed);
            for (std::size_t t = 0; t < computed; ++t) {
                if (t + ahead < computed) known.prefetch(row_hashes[t + ahead], false);
                if (t + ahead / 2 < computed) known.prefetch(row_hashes[t + ahead / 2], true);
                const std::span<const element> view(row_elements.data() + row_offsets[t],
                                                    row_offsets[t + 1] - row_offsets[t]);
                const auto found = known.find(view, row_ids[t], row_hashes[t]);
                row_values[t] = found ? *found : missing;
            }
            missed.clear();
            adjoint_elements.clear();
            adjoint_offsets.assign(1, 0);
            adjoint_ids.clear();
            adjoint_hashes.clear();
            adjoint_same.clear();
            for (std::size_t t = 0; t < computed; ++t) {
                if (row_values[t] != missing) continue;
                p.assign_view(std::span<const element>(row_elements.data() + row_offsets[t],
                                                       row_offsets[t + 1] - row_offsets[t]),
                              row_ids[t]);
                if (auto ok = q.assign_rewritten_adjoint(p, engine); !ok) break;
                const auto view = q.view();
                adjoint_elements.insert(adjoint_elements.end(), view.begin(), view.end());
                adjoint_offsets.push_back(static_cast<std::uint32_t>(adjoint_elements.size()));
                adjoint_ids.push_back(scratch_id(q));
                adjoint_hashes.push_back(view_hash<K>(view, scratch_id(q)));
                adjoint_same.push_back(p == q);
                missed.push_back(static_cast<std::uint32_t>(t));
            }
            const std::size_t resolved = adjoint_hashes.size();
            std::size_t next_miss = 0;
            for (std::size_t t = 0; t < computed; ++t, ++cell) {
                std::uint32_t value = row_values[t];
                if (value == missing) {
                    const std::size_t m = next_miss++;
                    if (m + ahead < resolved) {
                        known.prefetch(adjoint_hashes[m + ahead], false);
                        known.prefetch(row_hashes[missed[m + ahead]], false);
                    }
                    if (m + ahead / 2 < resolved) {
                        known.prefetch(adjoint_hashes[m + ahead / 2], true);
                        known.prefetch(row_hashes[missed[m + ahead / 2]], true);
                    }
                    const std::span<const element> view(row_elements.data() + row_offsets[t],
                                                        row_offsets[t + 1] - row_offsets[t]);
                    const MomentMatrixId id = row_ids[t];
                    const std::uint32_t hash = row_hashes[t];
                    if (auto found = known.find(view, id, hash)) {
                        value = *found;
                    } else {
                        std::optional<std::uint32_t> adjoint_found;
                        bool same;
                        if (m < resolved) {
                            const std::span<const element> adjoint(adjoint_elements.data() + adjoint_offsets[m],
                                                                   adjoint_offsets[m + 1] - adjoint_offsets[m]);
                            adjoint_found = known.find(adjoint, adjoint_ids[m], adjoint_hashes[m]);
                            same = adjoint_same[m];
                        } else {
                            // Past the first failing adjoint rewrite: this
                            // cell's own rewrite fails or is done here.
                            p.assign_view(view, id);
                            if (auto ok = q.assign_rewritten_adjoint(p, engine); !ok) {
                                return fail(std::move(ok.error()));
                            }
                            adjoint_found = known.find(q.view(), scratch_id(q));
                            same = p == q;
                        }
                        if (adjoint_found && (*adjoint_found & 1u) == 0) {
                            value = *adjoint_found | 1u;
                        } else {
                            if (keys.size() >= max_entries) {
                                return fail("The moment matrix has too many canonical monomials.");
                            }
                            value = static_cast<std::uint32_t>(keys.size()) << 1;
                            keys.push_back(MonomialElements<K>::make(view, id));
                            real.push_back(!complex_valued || same);
                        }
                        known.insert(view, id, hash, value);
                    }
                }
                const std::uint32_t slot = value >> 1;
                const bool through_adjoint = value & 1u;
                const bool non_real = !real[slot];
                const std::uint32_t own = through_adjoint && non_real;
                const std::uint32_t mirror = !through_adjoint && non_real;
                cells[cell] = (slot << 2) | (own << 1) | mirror;
            }
            if (failure) return fail(std::move(*failure));
        }
    }

    // Keys into the monomial order.
    const std::size_t count = keys.size();
    StopCheck stop;
    const std::vector<std::uint32_t> order = monomial_sort_order<K>(keys, stop);
    if (order.size() != count) return fail(stopped_message);
    std::vector<std::uint32_t> rank(count);
    for (std::uint32_t r = 0; r < count; ++r) rank[order[r]] = r;

    // Exact sizes, then one row-major sweep that writes through a cursor per
    // list (no growth checks on ten million pushes). The sizing pass also
    // turns each cell's slot into its rank, so the sweep reads no side table.
    // The lower triangle (r, c < r) is the mirror of the upper cell (c, r):
    // reading it in place would stride across the whole triangle once per
    // position, so blocks of rows first gather their column of the upper
    // triangle into a small buffer, which the sweep then reads in order.
    std::vector<std::vector<PackedPosition>> lists(2 * count);
    std::vector<PackedPosition*> cursor(2 * count);
    {
        std::vector<std::uint32_t> sizes(2 * count, 0);
        std::size_t at = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (stop(n - i)) return fail(stopped_message);
            for (std::size_t j = i; j < n; ++j, ++at) {
                const std::uint32_t code = cells[at];
                const std::uint32_t slot = rank[code >> 2];
                const std::uint32_t own = (code >> 1) & 1u;
                const std::uint32_t mirror = code & 1u;
                ++sizes[2 * slot + own];
                if (i != j || mirror != own) ++sizes[2 * slot + mirror];
                cells[at] = (slot << 2) | (code & 3u);
            }
        }
        for (std::size_t s = 0; s < 2 * count; ++s) {
            if (stop(sizes[s] + 1)) return fail(stopped_message);
            lists[s].resize(sizes[s]);
            cursor[s] = lists[s].data();
        }
    }
    decltype(rank)().swap(rank);
    std::vector<std::size_t> row_start(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) row_start[i + 1] = row_start[i] + (n - i);
    constexpr std::size_t block = 32;
    std::vector<std::uint32_t> lower(std::min(block, n) * n);
    for (std::size_t r0 = 0; r0 < n; r0 += block) {
        if (stop(block * n)) return fail(stopped_message);
        const std::size_t r1 = std::min(n, r0 + block);
        for (std::size_t c = 0; c + 1 < r1; ++c) {
            const std::uint32_t* column = cells.data() + row_start[c] - c;
            for (std::size_t r = std::max(r0, c + 1); r < r1; ++r) lower[(r - r0) * n + c] = column[r];
        }
        for (std::size_t r = r0; r < r1; ++r) {
            const std::uint32_t* gathered = lower.data() + (r - r0) * n;
            for (std::size_t c = 0; c < r; ++c) {
                const std::uint32_t code = gathered[c];
                *cursor[2 * (code >> 2) + (code & 1u)]++ = pack_position(r, c);
            }
            const std::uint32_t* upper = cells.data() + row_start[r] - r;
            for (std::size_t c = r; c < n; ++c) {
                const std::uint32_t code = upper[c];
                const std::size_t slot = code >> 2;
                const std::uint32_t own = (code >> 1) & 1u;
                *cursor[2 * slot + own]++ = pack_position(r, c);
                if (c == r && (code & 1u) != own) *cursor[2 * slot + (code & 1u)]++ = pack_position(r, c);
            }
        }
    }
    decltype(cursor)().swap(cursor);
    decltype(cells)().swap(cells);

    std::vector<CanonicalEntry<C>> entries;
    entries.reserve(count);
    for (std::uint32_t r = 0; r < count; ++r) {
        CanonicalEntry<C> entry;
        entry.positions = PositionMatrix<C>(canonical, std::move(lists[2 * r]));
        if (!real[order[r]]) entry.adjoint_positions.emplace(canonical, std::move(lists[2 * r + 1]));
        entries.push_back(std::move(entry));
    }
    decltype(lists)().swap(lists);
    // The keys go into the monomial order in place, one permutation cycle at
    // a time: a sorted copy would hold a second array of every key at the
    // build's memory peak.
    {
        std::vector<bool> placed(count, false);
        for (std::uint32_t r = 0; r < count; ++r) {
            if (placed[r]) continue;
            M held = std::move(keys[r]);
            std::uint32_t at = r;
            for (;;) {
                placed[at] = true;
                const std::uint32_t from = order[at];
                if (from == r) {
                    keys[at] = std::move(held);
                    break;
                }
                keys[at] = std::move(keys[from]);
                at = from;
            }
        }
    }
    std::vector<M> sorted_keys = std::move(keys);
    return MomentMatrixCore<M, C>(canonical, n, std::move(sorted_keys), std::move(entries));
}

// ---------------------------------------------------------------------------
// Generating sets beyond a level.

// Appends the extra blocks of index k to `generators`: each monomial
// rewritten, every term not yet generating added in block order (sorted
// within its block when `sort`).
template <Commutativity K>
Result<void> append_extra_generators(MomentMatrixId k, const std::vector<std::vector<Monomial<K>>>& blocks, bool sort,
                                     const RewriteEngine<K>& engine, std::vector<Monomial<K>>& generators) {
    using M = Monomial<K>;
    ViewTable<K> seen;
    for (const M& g : generators) seen.insert(MonomialElements<K>::of(g), k, monomial_hash(g), 0);
    for (const auto& block : blocks) {
        std::vector<M> added;
        for (const M& m : block) {
            if (m.moment_matrix_id() != k) continue;
            auto terms = engine.rewrite_terms(m);
            if (!terms) return fail(std::move(terms.error()));
            for (auto& [w, c] : *terms) {
                const auto view = MonomialElements<K>::of(w);
                const std::uint32_t hash = view_hash<K>(view, w.moment_matrix_id());
                if (seen.find(view, w.moment_matrix_id(), hash)) continue;
                seen.insert(view, w.moment_matrix_id(), hash, 0);
                added.push_back(std::move(w));
            }
        }
        if (sort) std::sort(added.begin(), added.end());
        generators.insert(generators.end(), added.begin(), added.end());
    }
    return {};
}

// One block per party word: every product of one operator of `variables`
// (a moment matrix's variable set, ascending) with each label in turn, in
// odometer order; an empty block when some label has no operator there.
template <Commutativity K>
Result<std::vector<std::vector<Monomial<K>>>> party_word_blocks(const std::vector<std::vector<Label>>& words,
                                                                const std::vector<Operator<K>>& variables) {
    using M = Monomial<K>;
    std::vector<std::vector<M>> blocks;
    for (const auto& word : words) {
        std::vector<std::vector<Operator<K>>> choices;
        for (Label label : word) {
            std::vector<Operator<K>> with_label;
            for (const auto& x : variables) {
                if (x.label() == label) with_label.push_back(x);
            }
            choices.push_back(std::move(with_label));
        }
        std::vector<M> block;
        const bool possible = !word.empty() && std::none_of(choices.begin(), choices.end(),
                                                             [](const auto& c) { return c.empty(); });
        if (possible) {
            std::vector<std::size_t> digit(word.size(), 0);
            for (;;) {
                M product(choices[0][digit[0]]);
                for (std::size_t t = 1; t < word.size(); ++t) {
                    auto next = multiply(product, M(choices[t][digit[t]]));
                    if (!next) return fail(std::move(next.error()));
                    product = std::move(*next);
                }
                block.push_back(std::move(product));
                std::size_t t = word.size();
                while (t > 0 && ++digit[t - 1] == choices[t - 1].size()) digit[--t] = 0;
                if (t == 0) break;
            }
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// The largest d >= level such that every word of up to d variables,
// rewritten, is among `generators`; `level_sets` becomes the level sets of d.
template <Commutativity K>
Result<RelaxationLevel> largest_complete_level(MomentMatrixId k, const std::vector<Operator<K>>& variables,
                                               RelaxationLevel level, const std::vector<Monomial<K>>& generators,
                                               const RewriteEngine<K>& engine,
                                               std::vector<std::vector<Monomial<K>>>& level_sets) {
    std::size_t longest = 0;
    for (const auto& g : generators) longest = std::max<std::size_t>(longest, g.degree());
    ViewTable<K> present;
    for (const auto& g : generators) present.insert(MonomialElements<K>::of(g), k, monomial_hash(g), 0);
    RelaxationLevel d = level;
    while (d < 127 && d < longest) {
        auto next = generate_level_sets<K>(k, variables, static_cast<RelaxationLevel>(d + 1), engine);
        if (!next) return fail(std::move(next.error()));
        const auto& words = next->back();
        const bool covered = std::all_of(words.begin(), words.end(), [&](const Monomial<K>& w) {
            return present.find(MonomialElements<K>::of(w), w.moment_matrix_id(), monomial_hash(w)).has_value();
        });
        if (!covered) break;
        level_sets = std::move(*next);
        ++d;
    }
    return d;
}

// Appends the generating monomials of index k that a problem names beyond
// its level (party words, then given monomials) and returns the largest
// complete level of the result, whose level sets `level_sets` becomes.
template <Commutativity K, Coefficient C>
Result<RelaxationLevel> extend_beyond_level(const RelaxationProblem<K, C>& problem, MomentMatrixId k,
                                            const std::vector<Operator<K>>& variables, const RewriteEngine<K>& engine,
                                            std::vector<Monomial<K>>& generators,
                                            std::vector<std::vector<Monomial<K>>>& level_sets) {
    auto words = party_word_blocks<K>(problem.party_words, variables);
    if (!words) return fail(std::move(words.error()));
    if (auto added = append_extra_generators<K>(k, *words, true, engine, generators); !added) {
        return fail(std::move(added.error()));
    }
    if (auto added = append_extra_generators<K>(k, problem.extra_generators, problem.sort_extra_generators, engine,
                                                generators);
        !added) {
        return fail(std::move(added.error()));
    }
    return largest_complete_level<K>(k, variables, problem.level, generators, engine, level_sets);
}

// ---------------------------------------------------------------------------
// Operator constraints.

template <Commutativity K, Coefficient C>
Result<void> partition_operator_constraints(const std::vector<Polynomial<Monomial<K>, C>>& constraints, const char* kind,
                                            const std::map<MomentMatrixId, std::set<Operator<K>>>& variable_sets,
                                            RelaxationLevel level, bool check_degree, const RewriteEngine<K>& engine,
                                            std::map<MomentMatrixId, std::vector<Polynomial<Monomial<K>, C>>>& out) {
    for (std::size_t n = 0; n < constraints.size(); ++n) {
        const auto& p = constraints[n];
        const std::string where =
            "The polynomial at index " + std::to_string(n) + " in the operator " + kind + " constraints ";
        const auto index = p.get_unique_moment_matrix_id();
        if (!index) return fail(where + "isn't defined using a unique moment matrix identifier.");
        if (!variable_sets.contains(*index)) {
            return fail(where + "is defined using the moment matrix identifier " + std::to_string(*index) +
                        " which isn't associated with a moment matrix.");
        }
        auto rewritten = rewrite_polynomial<K, C>(p, engine);
        if (!rewritten) return fail(std::move(rewritten.error()));
        // The localising level (2·level - degree) / 2 is an 8-bit quantity; a
        // level whose double does not fit, or a constraint of higher degree
        // than twice the level, would wrap it into a meaningless value, so
        // both are refused here rather than producing a wrong matrix.
        if (level > 127) {
            return fail("The relaxation level " + std::to_string(level) +
                        " is too large for operator constraints: twice the level must not exceed 255.");
        }
        const unsigned degree = rewritten->degree();
        if (check_degree && degree > 2u * level) {
            return fail(where + "has degree " + std::to_string(degree) + ", which exceeds twice the relaxation level " +
                        std::to_string(level) + ".");
        }
        out[*index].push_back(std::move(*rewritten));
    }
    return {};
}

template <Commutativity K, Coefficient C>
Result<std::vector<MomentMatrixCore<Monomial<K>, C>>> localising_matrices(
    const std::vector<Polynomial<Monomial<K>, C>>* constraints, RelaxationLevel level,
    const std::vector<std::vector<Monomial<K>>>& level_sets, const MomentMatrixCore<Monomial<K>, C>& moment_matrix,
    const RewriteEngine<K>& engine, std::optional<MomentMatrixId> check_degree_of = std::nullopt) {
    std::vector<MomentMatrixCore<Monomial<K>, C>> out;
    if (constraints == nullptr) return out;
    out.reserve(constraints->size());
    for (const auto& p : *constraints) {
        if (check_degree_of && p.degree() > 2u * level) {
            return fail("The operator constraint " + p.text() + " has degree " + std::to_string(p.degree()) +
                        ", which exceeds twice the largest complete level " + std::to_string(level) +
                        " of the generating set of moment matrix " + std::to_string(*check_degree_of) + ".");
        }
        // Partitioning guarantees degree <= 2·level <= 254: no wrap.
        const std::size_t localising_level = (2u * level - p.degree()) / 2;
        auto matrix = get_localising_moment_matrix<K, C>(p, localising_level, level_sets, moment_matrix, engine);
        if (!matrix) return fail(std::move(matrix.error()));
        out.push_back(std::move(*matrix));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Sizes ahead of the build.

// A 64-bit fingerprint of a monomial view (never 0 or 1). Two distinct
// monomials share one with probability 2^-63 (the table drops a bit), so a
// set of fingerprints counts distinct monomials exactly for every practical
// purpose, in 8 bytes each instead of the monomial itself.
template <Commutativity K>
std::uint64_t view_fingerprint(std::span<const typename MonomialElements<K>::element> elements, MomentMatrixId id) {
    std::uint64_t h = 0x2545F4914F6CDD1Dull ^ (std::uint64_t{id} << 40) ^ (elements.size() * 0x9E3779B97F4A7C15ull);
    for (const auto& e : elements) {
        h ^= MonomialElements<K>::bits(e);
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return h < 2 ? 2 : h;  // the table uses the lowest bit and 0
}

// Fingerprints of the products met by a walk, each with one bit: whether
// it is a key (a canonical moment) or was found through its adjoint.
class FingerprintTable {
public:
    FingerprintTable() : slots_(64, 0) {}

    // The bit of a fingerprint met before, or nothing.
    std::optional<bool> find(std::uint64_t fingerprint) const {
        const std::uint64_t key = fingerprint & ~std::uint64_t{1};
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = (key >> 1) & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) return std::nullopt;
            if ((slot & ~std::uint64_t{1}) == key) return (slot & 1u) != 0;
        }
    }
    // Adds a fingerprint not met before.
    void insert(std::uint64_t fingerprint, bool is_key) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        place((fingerprint & ~std::uint64_t{1}) | (is_key ? 1u : 0u));
        ++count_;
    }
    std::size_t bytes() const { return slots_.size() * sizeof(std::uint64_t); }

private:
    void place(std::uint64_t slot) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = (slot >> 1) & mask;
        while (slots_[at] != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
    void grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        for (std::uint64_t slot : old) {
            if (slot != 0) place(slot);
        }
    }

    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

// The canonical moments of the moment matrix over `generators`, counted by
// the walk of build_moment_matrix (the same products, rewrites and
// decisions) with a table of 8-byte fingerprints in place of the matrix and
// its keys. Fails like the walk does, or when stopped.
template <Commutativity K>
Result<std::uint64_t> count_canonical_moments(const std::vector<Monomial<K>>& generators,
                                              const RewriteEngine<K>& engine) {
    using M = Monomial<K>;
    using element = typename MonomialElements<K>::element;
    const std::size_t n = generators.size();
    FingerprintTable known;
    std::uint64_t keys = 0;
    std::vector<M> adjoints;
    adjoints.reserve(n);
    for (const M& g : generators) adjoints.push_back(g.adjoint());
    WordSymbols generator_symbols;
    if constexpr (K == Commutativity::noncommutative) {
        generator_symbols = WordSymbols(engine, generators);
    }
    std::conditional_t<K == Commutativity::noncommutative, ScanPrefix, char> row_prefix{};
    std::vector<element> buffer;
    Scratch<K> p;
    Scratch<K> q;
    StopCheck stop;
    for (std::size_t i = 0; i < n; ++i) {
        if (stop(n - i)) return fail(stopped_message);
        if constexpr (K == Commutativity::noncommutative) engine.prepare(adjoints[i].operators(), row_prefix);
        for (std::size_t j = i; j < n; ++j) {
            std::span<const element> view;
            MomentMatrixId id = 0;
            bool done = false;
            if constexpr (K == Commutativity::noncommutative) {
                if (i > 0) {
                    buffer.resize(ScanPrefix::capacity);
                    const std::ptrdiff_t length = engine.rewrite_product(
                        row_prefix, adjoints[i].operators(), generators[j].operators(),
                        generator_symbols.of(j), adjoints[i].moment_matrix_id(), buffer.data());
                    if (length >= 0) {
                        p.assign_view(std::span<const element>(buffer.data(), static_cast<std::size_t>(length)),
                                      adjoints[i].moment_matrix_id());
                        done = true;
                    }
                }
            }
            if (!done) {
                if (i == 0) {
                    p.assign(generators[j]);
                } else if (auto ok = p.assign_product(adjoints[i], generators[j]); !ok) {
                    return fail(std::move(ok.error()));
                } else if (auto rewritten = p.rewrite(engine, &row_prefix); !rewritten) {
                    return fail(std::move(rewritten.error()));
                }
            }
            view = p.view();
            id = scratch_id(p);
            const std::uint64_t own = view_fingerprint<K>(view, id);
            if (known.find(own)) continue;
            if (auto ok = q.assign_rewritten_adjoint(p, engine); !ok) return fail(std::move(ok.error()));
            // As in the walk: a product whose rewritten adjoint is a key is
            // that key's adjoint; any other new product is a new key.
            const auto adjoint = known.find(view_fingerprint<K>(q.view(), scratch_id(q)));
            const bool is_key = !(adjoint && *adjoint);
            known.insert(own, is_key);
            keys += is_key;
        }
    }
    return keys;
}

// What the build keeps and what it needs at most, in bytes, for a matrix
// of order n with `moments` canonical moments: each of the n² positions
// takes 8 bytes (plus list slack), and each moment its key, its entry and
// the heap blocks of its position lists; the walk adds 4 bytes per upper
// cell and its table of products at the peak. The constants are fitted to
// the resident memory of real builds (words of up to ten operators and
// exponent maps, real and complex), which they match within about 15 %.
template <Commutativity K, Coefficient C>
struct MemoryModel {
    static constexpr double per_position = 9.5;
    static constexpr double per_moment = 380.0;
    static constexpr double walk_per_cell = 4.0;
    static constexpr double walk_per_moment = 30.0;

    static std::uint64_t kept(std::uint64_t order, std::uint64_t moments) {
        const double n = static_cast<double>(order);
        return static_cast<std::uint64_t>(per_position * n * n + per_moment * static_cast<double>(moments));
    }
    static std::uint64_t peak(std::uint64_t order, std::uint64_t moments) {
        const double n = static_cast<double>(order);
        const double cells = n * (n + 1) / 2;
        return kept(order, moments) +
               static_cast<std::uint64_t>(walk_per_cell * cells + walk_per_moment * static_cast<double>(moments));
    }
    // A localising matrix records each position under the moment of every
    // term of its entry, with a coefficient beside each position.
    static std::uint64_t localising(std::uint64_t order, std::uint64_t terms, std::uint64_t moments) {
        const double n = static_cast<double>(order);
        return static_cast<std::uint64_t>((per_position + sizeof(C)) * n * n *
                                              static_cast<double>(std::max<std::uint64_t>(terms, 1)) +
                                          per_moment * static_cast<double>(moments));
    }
};

}  // namespace

// The sizes of `problem` under the rules `engine` compiles (the builder has
// moved the problem's own rules into the relaxation by the time it checks).
template <Commutativity K, Coefficient C>
Result<RelaxationSize> size_with_rules(const RelaxationProblem<K, C>& problem, const RewriteEngine<K>& engine,
                                       const SizingOptions& options) {
    using M = Monomial<K>;
    using P = Polynomial<M, C>;
    using Model = MemoryModel<K, C>;
    std::map<MomentMatrixId, std::set<Operator<K>>> variable_sets;
    for (const auto& x : problem.variables) variable_sets[x.moment_matrix_id()].insert({x, x.adjoint()});
    const bool extras = !problem.extra_generators.empty() || !problem.party_words.empty();
    std::map<MomentMatrixId, std::vector<P>> equalities;
    std::map<MomentMatrixId, std::vector<P>> inequalities;
    if (auto ok = partition_operator_constraints<K, C>(problem.operator_equalities, "equality", variable_sets,
                                                       problem.level, !extras, engine, equalities);
        !ok) {
        return fail(std::move(ok.error()));
    }
    if (auto ok = partition_operator_constraints<K, C>(problem.operator_inequalities, "inequality", variable_sets,
                                                       problem.level, !extras, engine, inequalities);
        !ok) {
        return fail(std::move(ok.error()));
    }

    RelaxationSize out;
    std::uint64_t held = 0;  // bytes of the matrices finished so far
    // The largest order whose positions and cells alone stay within
    // give_up_bytes (every generator is a moment of its own, so a matrix
    // of order n needs at least Model::peak(n, n)).
    const double per_square = Model::per_position + Model::walk_per_cell / 2;
    const double room = static_cast<double>(options.give_up_bytes) / per_square;
    for (const auto& [k, set] : variable_sets) {
        IndexSize index;
        index.id = k;
        const std::vector<Operator<K>> variables(set.begin(), set.end());
        const double left = std::max(0.0, room - static_cast<double>(held) / per_square);
        const auto max_order = static_cast<std::uint64_t>(std::min(std::sqrt(left), 1e18));
        bool cut = false;
        auto level_sets = generate_level_sets<K>(k, variables, problem.level, engine, true, max_order, &cut);
        if (!level_sets) return fail(std::move(level_sets.error()));
        std::vector<M> generators;
        for (const auto& block : *level_sets) {
            index.level_sizes.push_back(block.size());
            generators.insert(generators.end(), block.begin(), block.end());
        }
        const bool complete = !cut;
        out.complete = out.complete && complete;
        // Generating monomials beyond the level sets (party words, given
        // monomials), as the builder appends them.
        RelaxationLevel complete_level = problem.level;
        if (complete && extras) {
            auto largest = extend_beyond_level(problem, k, variables, engine, generators, *level_sets);
            if (!largest) return fail(std::move(largest.error()));
            complete_level = *largest;
        }

        MatrixSize& matrix = index.moment_matrix;
        matrix.order = generators.size();
        matrix.cells = static_cast<std::uint64_t>(matrix.order) * (matrix.order + 1) / 2;
        // Rules with several terms on the right build through another walk,
        // which the count does not follow: their moments are estimated.
        if (complete && options.count_moments && !engine.general()) {
            auto counted = count_canonical_moments<K>(generators, engine);
            if (!counted) return fail(std::move(counted.error()));
            matrix.moments = *counted;
            matrix.moments_counted = true;
        } else {
            // Without the walk: the number of moments a matrix of this
            // order typically has (a quarter of its cells), at least one
            // per generator.
            matrix.moments = std::max<std::uint64_t>(matrix.cells / 4, matrix.order);
        }
        matrix.bytes = Model::kept(matrix.order, matrix.moments);
        out.peak_bytes = std::max(out.peak_bytes, held + Model::peak(matrix.order, matrix.moments));
        held += matrix.bytes;

        auto localise = [&](const std::map<MomentMatrixId, std::vector<P>>& lists, std::vector<MatrixSize>& sizes) {
            auto at = lists.find(k);
            if (at == lists.end()) return;
            for (const P& p : at->second) {
                MatrixSize loc;
                if (p.degree() > 2u * complete_level) continue;  // the build refuses it
                const std::size_t localising_level = (2u * complete_level - p.degree()) / 2;
                const std::size_t blocks = std::min(localising_level + 1, level_sets->size());
                for (std::size_t b = 0; b < blocks; ++b) loc.order += (*level_sets)[b].size();
                loc.cells = static_cast<std::uint64_t>(loc.order) * (loc.order + 1) / 2;
                loc.moments = std::min<std::uint64_t>(matrix.moments, loc.cells * std::max<std::size_t>(p.size(), 1));
                loc.bytes = Model::localising(loc.order, p.size(), loc.moments);
                held += loc.bytes;
                out.peak_bytes = std::max(out.peak_bytes, held);
                sizes.push_back(loc);
            }
        };
        localise(equalities, index.localising_equalities);
        localise(inequalities, index.localising_inequalities);
        out.indices.push_back(std::move(index));
        if (!complete) break;
    }
    out.kept_bytes = held;
    out.peak_bytes = std::max(out.peak_bytes, held);
    return out;
}

// The memory guard: generating sets first (cheap), then the estimate; the
// moments are counted by a walk only when the cheap bounds leave the answer
// open, so an ordinary build pays for the enumeration alone.
template <Commutativity K, Coefficient C>
Result<void> check_memory(const RelaxationProblem<K, C>& problem, const RewriteEngine<K>& engine) {
    using Model = MemoryModel<K, C>;
    const std::uint64_t limit = problem.memory_limit;
    SizingOptions quick;
    quick.count_moments = false;
    quick.give_up_bytes = limit;
    auto sizes = size_with_rules(problem, engine, quick);
    if (!sizes) return fail(std::move(sizes.error()));
    auto orders = [](const RelaxationSize& r) {
        std::vector<std::size_t> out;
        for (const auto& index : r.indices) out.push_back(index.moment_matrix.order);
        return out;
    };
    auto refuse = [&](const RelaxationSize& r, const char* about, std::uint64_t bytes) -> Result<void> {
        return fail("The relaxation would need " + std::string(about) + bytes_text(bytes) +
                    " of memory (moment matrices of order " + counts_text(orders(r)) + "), more than the limit of " +
                    bytes_text(limit) + "." + problem.memory_limit_hint);
    };
    // Bounds without the walk: every generator is a moment of its own (at
    // least n moments), and no matrix has more moments than cells.
    std::uint64_t lowest = 0;
    std::uint64_t highest = 0;
    for (const auto& index : sizes->indices) {
        const auto& m = index.moment_matrix;
        lowest = std::max(lowest, Model::peak(m.order, m.order));
        highest += Model::peak(m.order, m.cells);
        for (const auto* list : {&index.localising_equalities, &index.localising_inequalities}) {
            for (const auto& l : *list) highest += l.bytes;
        }
    }
    if (!sizes->complete || lowest > limit) return refuse(*sizes, "at least ", lowest);
    if (highest <= limit) return {};
    SizingOptions counted;
    counted.give_up_bytes = limit;
    sizes = size_with_rules(problem, engine, counted);
    if (!sizes) return fail(std::move(sizes.error()));
    if (sizes->peak_bytes > limit) return refuse(*sizes, "about ", sizes->peak_bytes);
    return {};
}

template <Commutativity K, Coefficient C>
Result<void> set_relaxation(SdpRelaxation<K, C>& state, RelaxationProblem<K, C> problem) {
    using M = Monomial<K>;
    using P = Polynomial<M, C>;

    const StepTimer whole;
    // 1. Variable sets: each variable and its adjoint, per index.
    std::map<MomentMatrixId, std::set<Operator<K>>> variable_sets;
    for (const auto& x : problem.variables) {
        const MomentMatrixId k = x.moment_matrix_id();
        const Operator<K> adjoint = x.adjoint();
        auto at = variable_sets.find(k);
        if (at == variable_sets.end()) {
            log::trace(target, [&] {
                return "Creating moment matrix with identifier " + std::to_string(k) + " and adding " + x.text() +
                       " and its adjoint " + adjoint.text() + " to the variables set.";
            });
            variable_sets.emplace(k, std::set<Operator<K>>{x, adjoint});
        } else {
            log::trace(target, [&] { return "Adding " + x.text() + " to the variables set."; });
            at->second.insert(x);
            log::trace(target, [&] { return "Adding the adjoint " + adjoint.text() + " to the variable set."; });
            at->second.insert(adjoint);
        }
    }

    // 2. Rules, compiled once for every rewrite of the build. General rules
    // that are all plain join the plain map, so that they build exactly what
    // the same plain rules build.
    state.substitutions = std::move(problem.substitutions);
    if (!problem.general_substitutions.empty()) {
        if (all_plain(problem.general_substitutions)) {
            for (auto& [lhs, rhs] : plain_substitutions(problem.general_substitutions)) {
                state.substitutions.insert_or_assign(lhs, std::move(rhs));
            }
        } else {
            for (const auto& [lhs, rhs] : state.substitutions) {
                problem.general_substitutions.try_emplace(lhs, RuleRightSide<K>(rhs));
            }
            state.substitutions.clear();
            state.general_substitutions = std::move(problem.general_substitutions);
        }
    }
    const RewriteEngine<K> engine = state.general_substitutions.empty()
                                        ? RewriteEngine<K>(state.substitutions, state.substitution_strategy)
                                        : RewriteEngine<K>(state.general_substitutions, state.substitution_strategy);
    const bool extras = !problem.extra_generators.empty() || !problem.party_words.empty();
    for (const auto& block : problem.extra_generators) {
        for (const auto& m : block) {
            if (!variable_sets.contains(m.moment_matrix_id())) {
                return fail("The generating monomial " + m.text() + " uses the moment matrix identifier " +
                            std::to_string(m.moment_matrix_id()) + " which isn't associated with a moment matrix.");
            }
        }
    }

    // 3, 4. Operator constraints by index.
    log::debug(target, [] { return std::string("Partitioning operator equalities constraints."); });
    if (auto ok = partition_operator_constraints<K, C>(problem.operator_equalities, "equality", variable_sets,
                                                       problem.level, !extras, engine, state.equalities);
        !ok) {
        return ok;
    }
    log::debug(target, [] { return std::string("Partitioning operator inequalities constraints."); });
    if (auto ok = partition_operator_constraints<K, C>(problem.operator_inequalities, "inequality", variable_sets,
                                                       problem.level, !extras, engine, state.inequalities);
        !ok) {
        return ok;
    }

    // 5. Default normalisation for every index no normalisation mentions.
    std::set<MomentMatrixId> covered;
    for (const auto& [p, c] : problem.normalisation_equalities) {
        for (const auto& t : p) covered.insert(t.monomial.moment_matrix_id());
    }
    for (const auto& [p, c] : problem.normalisation_inequalities) {
        for (const auto& t : p) covered.insert(t.monomial.moment_matrix_id());
    }
    for (const auto& [k, vars] : variable_sets) {
        if (covered.contains(k)) continue;
        log::debug(target, [&] {
            return "Setting default normalization constraint for the moment matrix at index " + std::to_string(k) + ".";
        });
        problem.normalisation_equalities.emplace_back(P(canonical, {{M::identity(k), C{1.0}}}), C{1.0});
    }

    // 6. Moment constraints, equalities first.
    auto rewrite_pairs = [&engine](auto& from, auto& to) -> Result<void> {
        for (auto& [p, c] : from) {
            auto rewritten = rewrite_polynomial<K, C>(p, engine);
            if (!rewritten) return fail(std::move(rewritten.error()));
            to.emplace_back(std::move(*rewritten), c);
        }
        return {};
    };
    if (auto ok = rewrite_pairs(problem.moment_equalities, state.moment_equalities); !ok) return ok;
    if (auto ok = rewrite_pairs(problem.normalisation_equalities, state.moment_equalities); !ok) return ok;
    if (auto ok = rewrite_pairs(problem.moment_inequalities, state.moment_inequalities); !ok) return ok;
    if (auto ok = rewrite_pairs(problem.normalisation_inequalities, state.moment_inequalities); !ok) return ok;

    // 7, 8. Objective, which must be hermitian after rewriting.
    log::debug(target, [] { return std::string("Rewriting objective."); });
    auto objective = rewrite_polynomial<K, C>(problem.objective, engine);
    if (!objective) return fail(std::move(objective.error()));
    state.objective = std::move(*objective);
    log::debug(target, [] { return std::string("Checking if objective is hermitian."); });
    auto difference = rewrite_polynomial<K, C>(state.objective - state.objective.adjoint(), engine);
    if (!difference) return fail(std::move(difference.error()));
    if (!difference->is_zero()) {
        return fail("The objective polynomial must be hermitian but its difference with its adjoint is " +
                    difference->text() + ".");
    }

    // Refused before any matrix is built when it would not fit.
    if (problem.memory_limit != 0) {
        if (auto fits = check_memory(problem, engine); !fits) return fits;
    }

    // 9. Per index: generating set, moment matrix, localising matrices.
    std::vector<std::pair<P, C>> relations;
    for (const auto& [k, set] : variable_sets) {
        const std::vector<Operator<K>> variables(set.begin(), set.end());
        const StepTimer generating;
        auto level_sets = generate_level_sets<K>(k, variables, problem.level, engine);
        if (!level_sets) return fail(std::move(level_sets.error()));
        std::vector<M> generators;
        std::vector<std::size_t> block_sizes;
        for (const auto& block : *level_sets) {
            generators.insert(generators.end(), block.begin(), block.end());
            block_sizes.push_back(block.size());
        }
        RelaxationLevel complete = problem.level;
        if (extras) {
            auto largest = extend_beyond_level(problem, k, variables, engine, generators, *level_sets);
            if (!largest) return fail(std::move(largest.error()));
            complete = *largest;
        }
        log::debug(log::progress_target, [&] {
            return "Generating set of moment matrix identifier " + std::to_string(k) + ": " +
                   std::to_string(generators.size()) + " monomials (by length: " + counts_text(block_sizes) +
                   (generators.size() > std::accumulate(block_sizes.begin(), block_sizes.end(), std::size_t{0})
                        ? "; more given"
                        : "") +
                   ") in " + generating.seconds() + ".";
        });

        const StepTimer building;
        Result<MomentMatrixCore<M, C>> moment_matrix;
        if (engine.general()) {
            auto built = build_general_moment_matrix<K, C>(generators, engine);
            if (!built) return fail(std::move(built.error()));
            moment_matrix = std::move(built->matrix);
            for (auto& relation : built->relations) relations.push_back(std::move(relation));
        } else {
            moment_matrix = build_moment_matrix<K, C>(generators, engine);
        }
        if (!moment_matrix) return fail(std::move(moment_matrix.error()));
        log::debug(log::progress_target, [&] {
            const std::size_t n = moment_matrix->size();
            return "Moment matrix of identifier " + std::to_string(k) + ": order " + std::to_string(n) + ", " +
                   std::to_string(n * (n + 1) / 2) + " upper-triangle cells, " +
                   std::to_string(moment_matrix->entry_count()) + " canonical moments, in " + building.seconds() +
                   ".";
        });
        const std::optional<MomentMatrixId> check_degree_of = extras ? std::optional<MomentMatrixId>(k) : std::nullopt;
        const StepTimer localising;

        auto find_list = [k](const auto& lists) -> const std::vector<P>* {
            auto at = lists.find(k);
            return at == lists.end() ? nullptr : &at->second;
        };
        log::debug(target, [] { return std::string("Computing localizing matrices for equality constraints."); });
        auto equalities = localising_matrices<K, C>(find_list(state.equalities), complete, *level_sets, *moment_matrix,
                                                    engine, check_degree_of);
        if (!equalities) return fail(std::move(equalities.error()));
        state.localising_moment_matrices_equalities[k] = std::move(*equalities);
        log::debug(target, [] { return std::string("Computing localizing matrices for inequality constraints."); });
        auto inequalities = localising_matrices<K, C>(find_list(state.inequalities), complete, *level_sets,
                                                      *moment_matrix, engine, check_degree_of);
        if (!inequalities) return fail(std::move(inequalities.error()));
        state.localising_moment_matrices_inequalities[k] = std::move(*inequalities);
        log::debug(log::progress_target, [&] {
            std::vector<std::size_t> orders;
            for (const auto* list : {&state.localising_moment_matrices_equalities[k],
                                     &state.localising_moment_matrices_inequalities[k]}) {
                for (const auto& m : *list) orders.push_back(m.size());
            }
            return "Localizing matrices of identifier " + std::to_string(k) + ": " + std::to_string(orders.size()) +
                   " (orders: " + counts_text(orders) + ") in " + localising.seconds() + ".";
        });

        state.moment_matrices.emplace(k, std::move(*moment_matrix));
        state.generating_sets.emplace(k, std::move(generators));
    }

    for (auto& relation : relations) state.moment_equalities.push_back(std::move(relation));

    log::debug(log::progress_target, [&] { return "Relaxation built in " + whole.seconds() + "."; });
    log::info(target, [] { return std::string("Finished setting relaxation."); });
    return {};
}

std::string bytes_text(std::uint64_t bytes) {
    static constexpr const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[48];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    }
    return text;
}

template <Commutativity K, Coefficient C>
Result<RelaxationSize> size_relaxation(const RelaxationProblem<K, C>& problem, RewritingStrategy strategy,
                                       const SizingOptions& options) {
    // The rules as set_relaxation compiles them: general rules that are all
    // plain join the plain map.
    SubstitutionMap<K> plain = problem.substitutions;
    RuleMap<K> general;
    if (!problem.general_substitutions.empty()) {
        if (all_plain(problem.general_substitutions)) {
            for (auto& [lhs, rhs] : plain_substitutions(problem.general_substitutions)) {
                plain.insert_or_assign(lhs, std::move(rhs));
            }
        } else {
            general = problem.general_substitutions;
            for (const auto& [lhs, rhs] : plain) general.try_emplace(lhs, RuleRightSide<K>(rhs));
            plain.clear();
        }
    }
    const RewriteEngine<K> engine =
        general.empty() ? RewriteEngine<K>(plain, strategy) : RewriteEngine<K>(general, strategy);
    return size_with_rules(problem, engine, options);
}

template Result<RelaxationSize> size_relaxation(const RelaxationProblem<Commutativity::commutative, Real>&,
                                                RewritingStrategy, const SizingOptions&);
template Result<RelaxationSize> size_relaxation(const RelaxationProblem<Commutativity::commutative, Complex>&,
                                                RewritingStrategy, const SizingOptions&);
template Result<RelaxationSize> size_relaxation(const RelaxationProblem<Commutativity::noncommutative, Real>&,
                                                RewritingStrategy, const SizingOptions&);
template Result<RelaxationSize> size_relaxation(const RelaxationProblem<Commutativity::noncommutative, Complex>&,
                                                RewritingStrategy, const SizingOptions&);

template Result<void> set_relaxation(SdpRelaxation<Commutativity::commutative, Real>&,
                                     RelaxationProblem<Commutativity::commutative, Real>);
template Result<void> set_relaxation(SdpRelaxation<Commutativity::commutative, Complex>&,
                                     RelaxationProblem<Commutativity::commutative, Complex>);
template Result<void> set_relaxation(SdpRelaxation<Commutativity::noncommutative, Real>&,
                                     RelaxationProblem<Commutativity::noncommutative, Real>);
template Result<void> set_relaxation(SdpRelaxation<Commutativity::noncommutative, Complex>&,
                                     RelaxationProblem<Commutativity::noncommutative, Complex>);

}  // namespace kalvorin
