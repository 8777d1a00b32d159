// Moment matrices under general rules: the walk, the position lists with coefficients, the relations.
#include "relaxation/general_matrix.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "relaxation/monomial_keys.hpp"
#include "support/stop.hpp"

namespace kalvorin {

namespace {

// Builds a moment matrix when rewriting rules may turn a product into several weighted words. Each
// upper-triangle cell (i, j) gets the rewritten terms of adjoint(g_i)·g_j, and each term is mapped
// to a canonical key, either a moment or the adjoint of one, and stored as a packed code. After
// the keys are sorted into monomial order, one row-major sweep scatters the codes into a
// PositionList per key and map, writing each cell and its mirror; the lists then become the
// CanonicalEntry of each key. Keys whose adjoints don't map back onto a known key yield linear
// relations between moments, returned beside the matrix. max_general_entries caps the keys so that
// a slot shifted left by two still fits in 32 bits.
constexpr std::uint32_t max_general_entries = std::uint32_t{1} << 29;

// Halves each part of a coefficient: the diagonal share that a non-real key gives to each of its
// two maps.
template <Coefficient C>
C half_of(const C& a) {
    if constexpr (is_complex_v<C>) {
        return {a.real() * 0.5, a.imag() * 0.5};
    } else {
        return a * 0.5;
    }
}

// Drops the imaginary part, as a real key's diagonal cell needs.
template <Coefficient C>
C real_part_of(const C& a) {
    if constexpr (is_complex_v<C>) {
        return {a.real(), 0.0};
    } else {
        return a;
    }
}

// One position map written in ascending (row, column) order; writes to the
// position last written add up. Coefficients are held only once one of them
// is not exactly one (the usual moment matrix has none).
template <Coefficient C>
struct PositionList {
    // Packed positions in the order put receives them; finish keeps that order.
    std::vector<PackedPosition> positions;
    // Held once `weighted`: from the first coefficient that is not one (an
    // empty vector cannot tell that apart when that is the first position).
    std::vector<C> coefficients;
    bool weighted = false;

    // Switches to explicit coefficients, back-filling a one for every position already held, and
    // reserves to the positions' capacity so the two vectors grow together.
    void materialise() {
        weighted = true;
        coefficients.reserve(positions.capacity());
        coefficients.assign(positions.size(), C{1.0});
    }

    void put(PackedPosition at, const C& value) {
        // Only the last position is checked for a merge, because callers write each list in
        // ascending position order, so two terms of one cell reach a list back to back. Example:
        // terms 1·w and 1·w in one cell give one position with coefficient 2, which forces
        // materialise.
        if (!positions.empty() && positions.back() == at) {
            if (!weighted) materialise();
            coefficients.back() += value;
            return;
        }
        // Weighting starts at the first coefficient that isn't exactly one, before this position
        // is appended, so the back-fill covers only earlier positions.
        if (!weighted && !is_exact_one(value)) materialise();
        positions.push_back(at);
        if (weighted) coefficients.push_back(value);
    }

    // Exact zeros leave no position; all-one coefficients stay implicit.
    PositionMatrix<C> finish() {
        // With no coefficient held, every position stands for coefficient one and is kept as it
        // is.
        if (!weighted) return PositionMatrix<C>(canonical, std::move(positions));
        // Compacts in place, dropping positions whose merged coefficient is exactly zero, such as
        // 1·w and -1·w in one cell.
        std::size_t kept = 0;
        for (std::size_t k = 0; k < positions.size(); ++k) {
            if (is_zero(coefficients[k])) continue;
            positions[kept] = positions[k];
            coefficients[kept] = coefficients[k];
            ++kept;
        }
        positions.resize(kept);
        coefficients.resize(kept);
        // If only exact ones are left, the coefficients are dropped so the result matches an
        // unweighted list.
        if (std::all_of(coefficients.begin(), coefficients.end(), [](const C& c) { return is_exact_one(c); })) {
            coefficients.clear();
        }
        // Reservations counted terms before merging and dropping, so excess capacity is released.
        positions.shrink_to_fit();
        coefficients.shrink_to_fit();
        return PositionMatrix<C>(canonical, std::move(positions), std::move(coefficients));
    }
};

}  // namespace

// Needs the generators already rewritten. Works in two passes: first the codes per cell and the
// keys in discovery order, then the sorted keys and their position lists, then the relations.
template <Commutativity K, Coefficient C>
Result<GeneralMomentMatrix<K, C>> build_general_moment_matrix(const std::vector<Monomial<K>>& generators,
                                                              const RewriteEngine<K>& engine) {
    using M = Monomial<K>;
    using element = typename MonomialElements<K>::element;
    constexpr bool complex_valued = is_complex_v<C>;
    const std::size_t n = generators.size();

    // Canonical monomials in discovery order; real and partner_kind are parallel to it by slot
    // until the sort.
    std::vector<M> keys;
    // Per slot, 1 when the moment is taken as real: always for real coefficients, otherwise only
    // when the key's adjoint rewrites to the key itself. Only non-real keys get a second (adjoint)
    // map.
    std::vector<std::uint8_t> real;
    // Per key, what its adjoint rewrites to: itself, one other monomial with
    // coefficient one, or anything else.
    enum class Partner : std::uint8_t { self, monomial, other };
    std::vector<Partner> partner_kind;
    // Keys whose moments the rules relate to others (slots, unsorted).
    std::vector<std::uint32_t> related;
    // Per upper-triangle cell (row by row) the end of its terms; per term the
    // code slot << 2 | own map << 1 | mirror map (0 = positions,
    // 1 = adjoint_positions) and the coefficient.
    std::vector<std::uint32_t> cell_end;
    // One end per upper-triangle cell: n·(n+1)/2 cells, such as 6 for n = 3.
    cell_end.reserve(n * (n + 1) / 2);
    std::vector<std::uint32_t> codes;
    // Held once some coefficient is not exactly one (rules whose right sides
    // are 0 or plain never make one).
    std::vector<C> coefficients;
    bool weighted = false;
    // A term's coefficient, which is one while no term has needed an explicit value.
    auto coefficient_of = [&](std::size_t t) { return weighted ? coefficients[t] : C{1.0}; };
    auto end_cell = [&]() -> Result<void> {
        // Cell ends are 32-bit term indices, so the term count must stay below the largest uint32.
        if (codes.size() >= std::numeric_limits<std::uint32_t>::max()) {
            return fail("The moment matrix has too many canonical monomials.");
        }
        cell_end.push_back(static_cast<std::uint32_t>(codes.size()));
        return {};
    };
    {
        std::vector<M> adjoints;
        adjoints.reserve(n);
        for (const M& g : generators) adjoints.push_back(g.adjoint());
        ViewTable<K> known;
        ScratchWord adjoint_word;

        // Maps one rewritten word to a key and appends its code. The table value is slot << 1,
        // with bit 0 set when the word is read as the adjoint of that key. A word seen before
        // reuses its stored value without any new rewriting.
        auto add_hashed_term = [&](std::span<const element> view, MomentMatrixId id, std::uint32_t hash,
                                   const C& coefficient) -> Result<void> {
            std::uint32_t value;
            if (auto found = known.find(view, id, hash)) {
                value = *found;
            } else {
                // What the adjoint rewrites to: nothing, one monomial with
                // coefficient one (`partner_view`), or anything else.
                std::optional<M> slow_partner;
                std::span<const element> partner_view;
                bool has_partner = false;
                bool fast = false;
                if constexpr (K == Commutativity::noncommutative) {
                    // In a reused word, when the automaton tells it alone.
                    adjoint_word.clear();
                    // The adjoint of a word is the reversed word of adjoint operators.
                    for (auto it = view.end(); it != view.begin();) adjoint_word.push_back((--it)->adjoint());
                    Complex factor;
                    const int single = engine.try_rewrite_single(adjoint_word, id, factor);
                    // A non-negative answer is final: 1 with a unit factor gives one partner
                    // monomial, and any other value gives none. A negative answer falls back to
                    // the general rewrite.
                    if (single >= 0) {
                        fast = true;
                        has_partner = single == 1 && is_unit_coefficient(factor);
                        partner_view = adjoint_word.span();
                    }
                }
                if (!fast) {
                    auto partner = engine.rewrite_to_monomial(MonomialElements<K>::make(view, id).adjoint());
                    if (!partner) return fail(std::move(partner.error()));
                    slow_partner = std::move(*partner);
                    has_partner = slow_partner.has_value();
                    if (has_partner) partner_view = MonomialElements<K>::of(*slow_partner);
                }
                std::optional<std::uint32_t> adjoint_found;
                if (has_partner) adjoint_found = known.find(partner_view, id);
                // If the partner is a key in its own right (bit 0 clear), this word becomes that
                // key read through its adjoint and takes no slot. A partner that is itself stored
                // as an adjoint doesn't qualify, so a new key is made.
                if (adjoint_found && (*adjoint_found & 1u) == 0) {
                    value = *adjoint_found | 1u;
                } else {
                    // Keeps slots below max_general_entries so that slot << 2 in the codes fits in
                    // 32 bits.
                    if (keys.size() >= max_general_entries) {
                        return fail("The moment matrix has too many canonical monomials.");
                    }
                    value = static_cast<std::uint32_t>(keys.size()) << 1;
                    // A word whose adjoint rewrites to itself is self-adjoint, so its moment is
                    // real even for complex coefficients.
                    const bool self = has_partner && std::equal(partner_view.begin(), partner_view.end(), view.begin(),
                                                                view.end());
                    real.push_back(!complex_valued || self);
                    partner_kind.push_back(self ? Partner::self : has_partner ? Partner::monomial : Partner::other);
                    keys.push_back(MonomialElements<K>::make(view, id));
                }
                known.insert(view, id, hash, value);
            }
            // For a non-real key, the cell's own value sits in positions when the word is met
            // directly and in adjoint_positions when it is met through the adjoint; the mirror (j,
            // i) uses the other map. Real keys use positions for both. Example: slot 5, met
            // through its adjoint and non-real, gives code 5 << 2 | 1 << 1 | 0 = 22.
            const std::uint32_t slot = value >> 1;
            const bool through_adjoint = value & 1u;
            const bool non_real = !real[slot];
            const std::uint32_t own = through_adjoint && non_real;
            const std::uint32_t mirror = !through_adjoint && non_real;
            // The first coefficient that isn't exactly one starts weighting, back-filling ones for
            // the codes already written.
            if (!weighted && !is_exact_one(coefficient)) {
                weighted = true;
                coefficients.assign(codes.size(), C{1.0});
            }
            codes.push_back((slot << 2) | (own << 1) | mirror);
            if (weighted) coefficients.push_back(coefficient);
            return {};
        };
        auto add_term = [&](std::span<const element> view, MomentMatrixId id, const C& coefficient) {
            return add_hashed_term(view, id, view_hash<K>(view, id), coefficient);
        };
        // `declined`: the automaton has already declined the product (it
        // would again), so the general loop rewrites it straight away.
        auto add_terms = [&](const M& product, bool declined) -> Result<void> {
            // Each rewritten term (w, c) is added under w's own moment matrix id, with c converted
            // by rule_coefficient.
            auto terms = declined ? engine.rewrite_terms_declined(product) : engine.rewrite_terms(product);
            if (!terms) return fail(std::move(terms.error()));
            for (const auto& [w, c] : *terms) {
                if (auto ok = add_term(MonomialElements<K>::of(w), w.moment_matrix_id(), rule_coefficient<C>(c)); !ok) {
                    return ok;
                }
            }
            return {};
        };

        // Per-generator symbols for rewrite_product on the row path, built once for the
        // non-commutative case.
        WordSymbols generator_symbols;
        if constexpr (K == Commutativity::noncommutative) {
            generator_symbols = WordSymbols(engine, generators);
        }
        // Scan state that prepare fills from a row's left factor; only a placeholder in the
        // commutative case.
        std::conditional_t<K == Commutativity::noncommutative, ScanPrefix, char> prefix{};
        // A row's products rewritten ahead of their lookups, so that the hash
        // slots of the cells a few steps ahead can be prefetched: the table
        // of a large matrix is far larger than the caches.
        enum class Product : std::uint8_t { zero, single, other };
        struct RowCell {
            Product kind;
            std::uint32_t begin;
            std::uint32_t length;
            std::uint32_t hash;
            Complex factor;
        };
        // The row's rewritten words are packed end to end in row_ops. Cells hold offsets rather
        // than pointers because row_ops may be resized while the row is filled.
        std::vector<RowCell> row;
        std::vector<NonCommutativeOperator> row_ops;
        // Prefetch distance in cells: the loop prefetches at this distance and at half of it, with
        // the two flags prefetch takes.
        constexpr std::size_t ahead = 16;
        StopCheck stop;
        for (std::size_t i = 0; i < n; ++i) {
            // Polls for a stop request once per row, passing the number of rows left.
            if (stop(n - i)) return fail(stopped_message);
            if constexpr (K == Commutativity::noncommutative) {
                // Prepares the engine with the left factor adjoint(g_i), which every cell of the
                // row reuses.
                engine.prepare(adjoints[i].operators(), prefix);
                if (i > 0) {
                    const MomentMatrixId id = adjoints[i].moment_matrix_id();
                    row.clear();
                    std::size_t at = 0;
                    for (std::size_t j = i; j < n; ++j) {
                        // Keeps at least ScanPrefix::capacity free elements past `at` for the next
                        // product, growing by doubling.
                        if (row_ops.size() < at + ScanPrefix::capacity) {
                            row_ops.resize(std::max(2 * row_ops.size(), at + ScanPrefix::capacity));
                        }
                        RowCell cell{Product::other, 0, 0, 0, Complex{1.0, 0.0}};
                        const std::ptrdiff_t length = engine.rewrite_product(
                            prefix, adjoints[i].operators(), generators[j].operators(),
                            generator_symbols.of(j), id, row_ops.data() + at, &cell.factor);
                        // rewrite_product answers in one of three ways: zero (the cell gets no
                        // terms), a single word of that length with its factor in cell.factor, or
                        // a negative value that leaves the cell to the general path.
                        if (length == RewriteEngine<K>::rewrites_to_zero) {
                            cell.kind = Product::zero;
                        } else if (length >= 0) {
                            cell.kind = Product::single;
                            cell.begin = static_cast<std::uint32_t>(at);
                            cell.length = static_cast<std::uint32_t>(length);
                            cell.hash = view_hash<K>(
                                std::span<const element>(row_ops.data() + at, static_cast<std::size_t>(length)), id);
                            at += static_cast<std::size_t>(length);
                        }
                        row.push_back(cell);
                    }
                    // Cell t of the row is column j = i + t.
                    for (std::size_t t = 0; t < row.size(); ++t) {
                        if (t + ahead < row.size() && row[t + ahead].kind == Product::single) {
                            known.prefetch(row[t + ahead].hash, false);
                        }
                        if (t + ahead / 2 < row.size() && row[t + ahead / 2].kind == Product::single) {
                            known.prefetch(row[t + ahead / 2].hash, true);
                        }
                        const RowCell& cell = row[t];
                        if (cell.kind == Product::single) {
                            if (auto ok = add_hashed_term(
                                    std::span<const element>(row_ops.data() + cell.begin, cell.length), id, cell.hash,
                                    rule_coefficient<C>(cell.factor));
                                !ok) {
                                return fail(std::move(ok.error()));
                            }
                        } else if (cell.kind == Product::other) {
                            // Several terms, or a failure to report in cell order.
                            auto product = multiply(adjoints[i], generators[i + t]);
                            if (!product) return fail(std::move(product.error()));
                            if (auto ok = add_terms(*product, true); !ok) return fail(std::move(ok.error()));
                        }
                        // Every cell ends, even one that rewrote to zero, so cell numbers stay
                        // aligned with (i, j).
                        if (auto ok = end_cell(); !ok) return fail(std::move(ok.error()));
                    }
                    continue;
                }
            }
            for (std::size_t j = i; j < n; ++j) {
                // Row 0 takes each generator as its cell's only term with coefficient one, which
                // reads the first generator as the identity word.
                if (i == 0) {
                    // The generators are rewritten already.
                    if (auto ok = add_term(MonomialElements<K>::of(generators[j]), generators[j].moment_matrix_id(),
                                           C{1.0});
                        !ok) {
                        return fail(std::move(ok.error()));
                    }
                    if (auto ok = end_cell(); !ok) return fail(std::move(ok.error()));
                    continue;
                }
                // Non-commutative rows past the first took the row path above.
                auto product = multiply(adjoints[i], generators[j]);
                if (!product) return fail(std::move(product.error()));
                if (auto ok = add_terms(*product, false); !ok) return fail(std::move(ok.error()));
                if (auto ok = end_cell(); !ok) return fail(std::move(ok.error()));
            }
        }

        // A key whose adjoint rewrites to another monomial v needs no
        // relation when v's moment is read through the key: v was met and
        // found through it, or v never occurs and its adjoint rewrites back.
        for (std::uint32_t slot = 0; slot < keys.size(); ++slot) {
            // Self-adjoint keys need no relation.
            if (partner_kind[slot] == Partner::self) continue;
            if (partner_kind[slot] == Partner::monomial) {
                // The partner again, rather than a stored copy per key.
                M v;
                bool fast = false;
                if constexpr (K == Commutativity::noncommutative) {
                    const auto ops = keys[slot].operators();
                    adjoint_word.clear();
                    for (auto it = ops.end(); it != ops.begin();) adjoint_word.push_back((--it)->adjoint());
                    Complex factor;
                    // Only an answer of 1 gives the partner here. Otherwise rewrite_to_monomial
                    // runs, and its result is taken as present because the key was marked as
                    // having a monomial partner.
                    if (engine.try_rewrite_single(adjoint_word, keys[slot].moment_matrix_id(), factor) == 1) {
                        fast = true;
                        v = M(canonical, adjoint_word, keys[slot].moment_matrix_id());
                    }
                }
                if (!fast) {
                    auto partner = engine.rewrite_to_monomial(keys[slot].adjoint());
                    if (!partner) return fail(std::move(partner.error()));
                    v = std::move(**partner);
                }
                const auto found = known.find(MonomialElements<K>::of(v), v.moment_matrix_id());
                if (found) {
                    // The consistent case: v maps to this very key through its adjoint.
                    if (*found == ((slot << 1) | 1u)) continue;
                } else {
                    // v never occurs in the matrix, so no relation is needed if its adjoint
                    // rewrites back to this key.
                    auto back = engine.rewrite_to_monomial(v.adjoint());
                    if (!back) return fail(std::move(back.error()));
                    if (*back && **back == keys[slot]) continue;
                }
            }
            // Every other key gets a relation below: Partner::other, or a monomial partner that
            // maps elsewhere.
            related.push_back(slot);
        }
    }

    // Keys into the monomial order, then one row-major sweep that writes
    // every list in position order: row r takes the mirrors of the cells
    // (c, r), c < r, then its own cells (r, c), c >= r. Blocks of rows first
    // gather the cell numbers of their lower part, which lie along rows of
    // the upper triangle.
    const std::size_t count = keys.size();
    StopCheck stop;
    const std::vector<std::uint32_t> order = monomial_sort_order<K>(keys, stop);
    // monomial_sort_order returns fewer indices than there are keys only when stopped.
    if (order.size() != count) return fail(stopped_message);
    std::vector<std::uint32_t> rank(count);
    // rank inverts the order, mapping a slot to its sorted index. A key's lists are 2·rank
    // (positions) and 2·rank + 1 (adjoint_positions).
    for (std::uint32_t r = 0; r < count; ++r) rank[order[r]] = r;
    auto begin_of = [&cell_end](std::size_t cell) { return cell == 0 ? std::uint32_t{0} : cell_end[cell - 1]; };
    std::vector<PositionList<C>> lists(2 * count);
    {
        // Exact sizes (before exact zeros are dropped): no list grows.
        std::vector<std::uint32_t> sizes(2 * count, 0);
        std::size_t cell = 0;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i; j < n; ++j, ++cell) {
                for (std::size_t t = begin_of(cell); t < cell_end[cell]; ++t) {
                    const std::uint32_t code = codes[t];
                    const std::size_t slot = rank[code >> 2];
                    const std::uint32_t own = (code >> 1) & 1u;
                    const std::uint32_t mirror = code & 1u;
                    ++sizes[2 * slot + own];
                    // Each term counts once in its own map and once in the mirror map for its
                    // mirror cell. A real key's diagonal cell has no separate mirror and counts
                    // once.
                    if (i != j || own != mirror) ++sizes[2 * slot + mirror];
                }
            }
        }
        for (std::size_t l = 0; l < 2 * count; ++l) lists[l].positions.reserve(sizes[l]);
    }
    std::vector<std::size_t> row_start(n + 1, 0);
    // row_start[i] numbers the cell (i, i), and cell (i, j) is row_start[i] + (j - i). Example: n
    // = 3 gives 0, 3, 5, 6, so (1, 2) is cell 4.
    for (std::size_t i = 0; i < n; ++i) row_start[i + 1] = row_start[i] + (n - i);
    constexpr std::size_t block = 32;
    // Cell numbers of the lower part of one block of rows, indexed (r - r0)·n + c.
    std::vector<std::size_t> lower(std::min(block, n) * n);
    for (std::size_t r0 = 0; r0 < n; r0 += block) {
        // Polls for a stop request once per block, weighted by the block's cells.
        if (stop(block * n)) return fail(stopped_message);
        const std::size_t r1 = std::min(n, r0 + block);
        for (std::size_t c = 0; c + 1 < r1; ++c) {
            for (std::size_t r = std::max(r0, c + 1); r < r1; ++r) lower[(r - r0) * n + c] = row_start[c] + (r - c);
        }
        for (std::size_t r = r0; r < r1; ++r) {
            for (std::size_t c = 0; c < r; ++c) {
                const std::size_t cell = lower[(r - r0) * n + c];
                for (std::size_t t = begin_of(cell); t < cell_end[cell]; ++t) {
                    const std::uint32_t code = codes[t];
                    // The entry at (r, c) below the diagonal is the conjugate of the cell (c, r),
                    // so it goes to the mirror map with the conjugated coefficient.
                    lists[2 * rank[code >> 2] + (code & 1u)].put(pack_position(r, c), conjugate_of(coefficient_of(t)));
                }
            }
            for (std::size_t c = r; c < n; ++c) {
                const std::size_t cell = row_start[r] + (c - r);
                for (std::size_t t = begin_of(cell); t < cell_end[cell]; ++t) {
                    const std::uint32_t code = codes[t];
                    const std::size_t slot = rank[code >> 2];
                    const std::uint32_t own = (code >> 1) & 1u;
                    const std::uint32_t mirror = code & 1u;
                    const C a = coefficient_of(t);
                    if (c != r) {
                        lists[2 * slot + own].put(pack_position(r, c), a);
                    } else if (own == mirror) {
                        lists[2 * slot + own].put(pack_position(r, c), real_part_of(a));
                    } else {
                        lists[2 * slot + own].put(pack_position(r, c), half_of(a));
                        lists[2 * slot + mirror].put(pack_position(r, c), half_of(conjugate_of(a)));
                    }
                }
            }
        }
    }

    std::vector<M> sorted_keys;
    std::vector<CanonicalEntry<C>> entries;
    sorted_keys.reserve(count);
    entries.reserve(count);
    for (std::uint32_t r = 0; r < count; ++r) {
        CanonicalEntry<C> entry;
        entry.positions = lists[2 * r].finish();
        // Only non-real keys carry adjoint_positions; no term ever writes a real key's adjoint
        // list.
        if (!real[order[r]]) entry.adjoint_positions.emplace(lists[2 * r + 1].finish());
        entries.push_back(std::move(entry));
        sorted_keys.push_back(std::move(keys[order[r]]));
    }
    // The matrix starts with empty relations, filled below by reading the finished matrix.
    GeneralMomentMatrix<K, C> out{MomentMatrixCore<M, C>(canonical, n, std::move(sorted_keys), std::move(entries)), {}};

    // The relations between moments that the adjoints of the keys imply, in
    // the monomial order of their keys.
    const auto& matrix = out.matrix;
    std::vector<std::uint32_t> related_ranks;
    for (std::uint32_t slot : related) related_ranks.push_back(rank[slot]);
    // Relations follow the sorted key order, whatever order the slots were met in.
    std::sort(related_ranks.begin(), related_ranks.end());
    for (std::uint32_t k : related_ranks) {
        const M& w = matrix.key(k);
        const M adjoint = w.adjoint();
        auto terms = engine.rewrite_terms(adjoint);
        if (!terms) return fail(std::move(terms.error()));
        bool resolved = true;
        std::vector<Term<M, C>> relation;
        // The relation reads <w†> - Σ c·<v> = 0 over the terms (v, c) that w† rewrites to.
        relation.push_back({adjoint, C{1.0}});
        for (const auto& [v, c] : *terms) {
            // A relation is kept only when every term v has a canonical entry in this matrix;
            // otherwise it is skipped.
            if (!matrix.get_canonical(v, engine)) {
                resolved = false;
                break;
            }
            relation.push_back({v, rule_coefficient<C>(negated(c))});
        }
        if (!resolved) continue;
        auto p = Polynomial<M, C>::from_terms(std::move(relation));
        // Terms that cancel on merging leave nothing to state.
        if (p.is_zero()) continue;
        out.relations.emplace_back(std::move(p), C{0.0});
    }
    return out;
}

// Explicit instantiations for the four pairs of commutativity and coefficient kind.
template Result<GeneralMomentMatrix<Commutativity::commutative, Real>> build_general_moment_matrix(
    const std::vector<CommutativeMonomial>&, const RewriteEngine<Commutativity::commutative>&);
template Result<GeneralMomentMatrix<Commutativity::commutative, Complex>> build_general_moment_matrix(
    const std::vector<CommutativeMonomial>&, const RewriteEngine<Commutativity::commutative>&);
template Result<GeneralMomentMatrix<Commutativity::noncommutative, Real>> build_general_moment_matrix(
    const std::vector<NonCommutativeMonomial>&, const RewriteEngine<Commutativity::noncommutative>&);
template Result<GeneralMomentMatrix<Commutativity::noncommutative, Complex>> build_general_moment_matrix(
    const std::vector<NonCommutativeMonomial>&, const RewriteEngine<Commutativity::noncommutative>&);

}  // namespace kalvorin
