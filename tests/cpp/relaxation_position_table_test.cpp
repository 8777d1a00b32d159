// Position tables: the flat arrays agree with the sparse triples, and keys are numbered across matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "relaxation/builder.hpp"
#include "relaxation/position_table.hpp"
#include "relaxation_test_support.hpp"

namespace kalvorin {
namespace {

using testing::nc;
using testing::word;
using NM = NonCommutativeMonomial;
// Commutativity tag for the relaxations built below.
constexpr auto NC = Commutativity::noncommutative;

// A and its adjoint fold into one key with own and adjoint positions; H is self-adjoint, so its
// key is real.
const auto A = nc('A', 0);
const auto Ad = nc('A', 0).adjoint();
const auto H = nc('H', 0, {.self_adjoint = true});
const auto I0 = NM::identity(0);

// One table entry; coefficients as bit patterns so that -0.0 and 0.0 differ.
using Row = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t, std::uint64_t, std::uint64_t>;

std::uint64_t bits(double value) {
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// Column storage for a position table, one vector per field, given to the writer as raw pointers.
struct Table {
    std::vector<std::uint32_t> rows, cols, moments;
    std::vector<std::uint8_t> adjoint;
    std::vector<double> real, imag;

    // Every column gets the same length n, which callers take from position_table_length so that
    // the writer has room for each entry.
    explicit Table(std::size_t n) : rows(n), cols(n), moments(n), adjoint(n), real(n), imag(n) {}
    // The pointers are passed in the order rows, cols, moments, adjoint, real, imag, the same
    // order as the fields of Row.
    PositionTableArrays arrays() {
        return {rows.data(), cols.data(), moments.data(), adjoint.data(), real.data(), imag.data()};
    }
    // Zips the columns back into rows, with the real and imaginary parts as bit patterns.
    std::vector<Row> entries() const {
        std::vector<Row> out;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            out.emplace_back(rows[k], cols[k], moments[k], adjoint[k], bits(real[k]), bits(imag[k]));
        }
        return out;
    }
};

template <MonomialType M, Coefficient C>
std::vector<Row> table_of(const MomentMatrixCore<M, C>& matrix) {
    // The table is sized by position_table_length and then filled by write_position_table.
    Table table(position_table_length(matrix));
    write_position_table(matrix, table.arrays());
    return table.entries();
}

// The reference: the sparse triples of every canonical entry, flattened.
template <MonomialType M, Coefficient C>
std::vector<Row> flattened(const MomentMatrixCore<M, C>& matrix) {
    std::vector<Row> out;
    const auto triples = as_row_col_data_format(matrix);
    // k, the index of the canonical entry, becomes the moment number of each row.
    for (std::size_t k = 0; k < triples.size(); ++k) {
        auto add = [&](const RowColData<C>& t, std::uint8_t adjoint) {
            for (std::size_t e = 0; e < t.rows.size(); ++e) {
                // A Real coefficient becomes a Complex with zero imaginary part, so both
                // coefficient types flatten into the same row type.
                const Complex v{t.data[e]};
                out.emplace_back(t.rows[e], t.cols[e], k, adjoint, bits(v.real()), bits(v.imag()));
            }
        };
        // Own positions come first with adjoint flag 0, then adjoint positions with flag 1,
        // matching the table order.
        add(triples[k].positions, 0);
        if (triples[k].adjoint_positions) add(*triples[k].adjoint_positions, 1);
    }
    return out;
}

// Same builder as in the localising tests: level, variables and operator inequalities, greedy
// rewriting.
template <Coefficient C>
SdpRelaxation<NC, C> build(std::vector<NonCommutativeOperator> variables, RelaxationLevel level,
                           std::vector<Polynomial<NM, C>> inequalities) {
    RelaxationProblem<NC, C> problem;
    problem.level = level;
    problem.variables = std::move(variables);
    problem.operator_inequalities = std::move(inequalities);
    auto r = build_relaxation<NC, C>(std::move(problem), RewritingStrategy::Greedy);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return std::move(*r);
}

TEST(Relaxation_PositionTable, EmptyMatrixHasAnEmptyTable) {
    // With no keys at all, the table has length 0 and writes no rows.
    const MomentMatrixCore<NM, Complex> empty(0);
    EXPECT_EQ(position_table_length(empty), 0u);
    EXPECT_TRUE(table_of(empty).empty());
    // Keys without positions still number the table, but add no entry.
    const MomentMatrixCore<NM, Complex> keys_only(
        canonical, 3, {word({A})}, {CanonicalEntry<Complex>{PositionMatrix<Complex>{}, PositionMatrix<Complex>{}}});
    // Key A has two empty position matrices, so it adds nothing to the length.
    EXPECT_EQ(position_table_length(keys_only), 0u);
}

TEST(Relaxation_PositionTable, EntriesFollowKeysThenOwnThenAdjointPositions) {
    // Key A: own (0, 1) 2-1i, adjoint (1, 0) 2+1i; key H: real, (1, 1) with
    // coefficient 1 - 0i, whose signed zero must come through.
    std::vector<NM> keys{word({A}), word({H})};
    // A has own (0, 1) and adjoint (1, 0); H has (0, 0) and (1, 1) and no adjoint map.
    std::vector<CanonicalEntry<Complex>> entries{
        {PositionMatrix<Complex>(canonical, {pack_position(0, 1)}, {{2.0, -1.0}}),
         PositionMatrix<Complex>(canonical, {pack_position(1, 0)}, {{2.0, 1.0}})},
        {PositionMatrix<Complex>(canonical, {pack_position(0, 0), pack_position(1, 1)}, {{1.0, 0.0}, {1.0, -0.0}}),
         std::nullopt}};
    std::sort(keys.begin(), keys.end());  // A(0) < H(0) already; the trusted constructor wants order
    const MomentMatrixCore<NM, Complex> m(canonical, 2, keys, entries);
    // Rows give row, col, key index, adjoint flag, real bits and imaginary bits; the last row
    // keeps the bits of -0.0.
    const std::vector<Row> expected{
        {0, 1, 0, 0, bits(2.0), bits(-1.0)},
        {1, 0, 0, 1, bits(2.0), bits(1.0)},
        {0, 0, 1, 0, bits(1.0), bits(0.0)},
        {1, 1, 1, 0, bits(1.0), bits(-0.0)},
    };
    EXPECT_EQ(table_of(m), expected);
    // The written table must also match the reference flattened from the sparse triples.
    EXPECT_EQ(table_of(m), flattened(m));
}

TEST(Relaxation_PositionTable, BuiltMatricesAgreeWithTheirTriples) {
    // Level-two relaxations over A and H, one complex with two inequalities and one real with one.
    const auto complex = build<Complex>(
        {A, H}, 2,
        {testing::poly<NM, Complex>({{word({A}), {1.0, 2.0}}, {word({Ad}), {1.0, -2.0}}, {I0, {3.0, 0.0}}}),
         testing::poly<NM, Complex>({{word({H}), {0.0, 2.0}}})});
    const auto real = build<Real>({A, H}, 2, {testing::poly<NM, Real>({{word({H, H}), -1.5}, {I0, 2.0}})});
    auto check = [](const auto& r) {
        for (const auto& [index, m] : r.moment_matrices) {
            EXPECT_EQ(table_of(m), flattened(m));
            // Each position of an n by n moment matrix belongs to exactly one entry, so the table
            // length is n times n.
            EXPECT_EQ(position_table_length(m), m.size() * m.size());  // every position once
            for (const auto& l : r.localising_moment_matrices_inequalities.at(index)) {
                EXPECT_EQ(table_of(l), flattened(l));
            }
        }
    };
    check(complex);
    check(real);
}

TEST(Relaxation_PositionTable, LocalisingKeysAreNumberedByTheMomentMatrix) {
    const auto r = build<Complex>({A, H}, 2, {testing::poly<NM, Complex>({{word({A, H}), {0.0, 1.0}},
                                                                           {word({H, Ad}), {0.0, -1.0}}})});
    const auto& m = r.moment_matrices.at(0);
    const auto& l = r.localising_moment_matrices_inequalities.at(0).at(0);
    // key_slots maps each key of the localising matrix to the index of the same key in the moment
    // matrix.
    const auto slots = key_slots(m, l);
    ASSERT_TRUE(slots) << slots.error();
    ASSERT_EQ(slots->size(), l.entry_count());
    // Each slot must name the moment-matrix key equal to the localising key at k.
    for (std::size_t k = 0; k < l.entry_count(); ++k) EXPECT_EQ(m.key(slots->at(k)), l.key(k)) << k;
    // The moment matrix of a lower level lacks the longer words.
    const auto low = build<Complex>({A, H}, 1, {});
    // The level-two moment matrix has words that the level-one matrix lacks, so mapping its keys
    // fails.
    const auto missing = key_slots(low.moment_matrices.at(0), m);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().ends_with(" is not a canonical monomial of the moment matrix.")) << missing.error();
}

}  // namespace
}  // namespace kalvorin
