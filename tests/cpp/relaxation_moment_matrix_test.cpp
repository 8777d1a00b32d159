// MomentMatrixCore and PositionMatrix: writes, settling, export, get_mut and get_canonical.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "relaxation/builder.hpp"
#include "relaxation/moment_matrix.hpp"
#include "relaxation_test_support.hpp"

namespace kalvorin {
namespace {

using testing::nc;
using testing::word;
using NM = NonCommutativeMonomial;
// Commutativity tag for the relaxations and rewrite engines below.
constexpr auto NC = Commutativity::noncommutative;

const auto A = nc('A', 0);
const auto Ad = nc('A', 0).adjoint();

// add accumulates and assign overwrites, and settle resolves each position in write order: (2, 0)
// is 1.5 + 2.0 = 3.5, (1, 1) is 7 then + 1 = 8, and (0, 0) ends at the last assign, 1.
TEST(Relaxation_PositionMatrix, WritesSettleInOrderPerPosition) {
    PositionMatrix<Real> m;
    m.add(2, 0, 1.5);
    m.add(0, 3, -0.0);  // a new position starts from +0.0: 0 + -0 is +0
    m.add(2, 0, 2.0);
    m.assign(1, 1, 7.0);
    m.add(1, 1, 1.0);
    m.assign(0, 0, 4.0);
    m.assign(0, 0, 1.0);
    m.settle();
    ASSERT_TRUE(m.settled());
    EXPECT_EQ(testing::table_of(m),
              (testing::PositionTable<Real>{{{0, 0}, 1.0}, {{0, 3}, 0.0}, {{1, 1}, 8.0}, {{2, 0}, 3.5}}));
    // The settled value at (0, 3) must be +0.0, not the -0.0 that was written.
    EXPECT_FALSE(std::signbit(*m.find(0, 3)));
    // Positions are ordered pairs: (0, 3) was written, but (3, 0) was not and finds nothing.
    EXPECT_FALSE(m.find(3, 0));
    // Writes after settling fold onto the settled values.
    m.add(1, 1, 0.5);
    // The settled 8 plus the later 0.5 settles to 8.5.
    m.settle();
    EXPECT_EQ(*m.find(1, 1), 8.5);
}

// Two adds of exactly 1 leave all_ones true, yet the export still lists each 1 in data.
TEST(Relaxation_PositionMatrix, OnesStayImplicitButExportExplicitly) {
    PositionMatrix<Complex> m;
    m.add(1, 0, {1.0, 0.0});
    m.add(0, 1, {1.0, 0.0});
    m.settle();
    EXPECT_TRUE(m.all_ones());
    const auto triple = position_matrix_to_row_col_data_format(m, 2);
    // The export is ordered by position, not by write order: (1, 0) was added first but (0, 1)
    // comes out first.
    EXPECT_EQ(triple.rows, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(triple.cols, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(triple.data, (std::vector<Complex>{{1.0, 0.0}, {1.0, 0.0}}));
    // 1 - 0i is not the scalar one bit for bit, so it is kept as written.
    PositionMatrix<Complex> signed_zero;
    // assign writes 1 - 0i, whose negative zero must survive settling and export.
    signed_zero.assign(0, 0, {1.0, -0.0});
    signed_zero.settle();
    EXPECT_FALSE(signed_zero.all_ones());
    EXPECT_TRUE(std::signbit(position_matrix_to_row_col_data_format(signed_zero, 1).data[0].imag()));
    // A matrix with no writes exports three empty vectors.
    const auto empty = position_matrix_to_row_col_data_format(PositionMatrix<Real>{}, 3);
    EXPECT_TRUE(empty.rows.empty() && empty.cols.empty() && empty.data.empty());
}

// Level-one complex relaxation over the single non-self-adjoint A, shared by the tests below.
SdpRelaxation<NC, Complex> complex_level_one() {
    RelaxationProblem<NC, Complex> problem;
    problem.level = 1;
    problem.variables = {A};
    return *build_relaxation<NC, Complex>(std::move(problem), RewritingStrategy::Greedy);
}

// For each word, the expected lookup is the matching key and two flags: the first is set when only
// the adjoint is a key (Ad and A A), the second for the self-adjoint words Ad A and the identity.
TEST(Relaxation_MomentMatrix, GetCanonicalFindsAMonomialOrItsAdjoint) {
    const auto r = complex_level_one();
    const auto& m = r.moment_matrices.at(0);
    const RewriteEngine<NC> none;
    struct Case {
        NM monomial;
        CanonicalLookup<NM> expected;
    };
    const std::vector<Case> cases{
        {word({A}), {word({A}), false, false}},
        {word({Ad}), {word({A}), true, false}},
        {word({A, A}), {word({Ad, Ad}), true, false}},
        {word({Ad, A}), {word({Ad, A}), false, true}},
        {NM::identity(0), {NM::identity(0), false, true}},
    };
    for (const auto& c : cases) {
        auto found = m.get_canonical(c.monomial, none);
        ASSERT_TRUE(found) << c.monomial.text();
        EXPECT_EQ(*found, c.expected) << c.monomial.text();
    }
    // Neither A A A nor its adjoint is a key of a level-one matrix, so the lookup fails with a
    // message naming the word.
    auto missing = m.get_canonical(word({A, A, A}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Couldn't find monomial A(0)A(0)A(0) or its adjoint in the moment matrix.");
    // A rewriting failure of the adjoint comes back as its text.
    const SubstitutionMap<NC> bad{{word({Ad}), NM::identity(1)}};
    // The adjoint Ad Ad Ad contains Ad, so rewriting it tries to multiply words of indices 0 and
    // 1, and that error is returned unchanged.
    auto failed = m.get_canonical(word({A, A, A}), RewriteEngine<NC>(bad, RewritingStrategy::Greedy));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Cannot multiply monomials from different moment matrix indices: 0 and 1");
}

// get_mut yields a pair of pointers into the entry: own positions then adjoint positions, swapped
// when the word is the adjoint of the key.
TEST(Relaxation_MomentMatrix, GetMutSwapsTheMapsOfANonRealAdjoint) {
    auto r = complex_level_one();
    auto& m = r.moment_matrices.at(0);
    const RewriteEngine<NC> none;
    // Index of key A, used to compare the handed-out pointers with the entry's own maps.
    const std::size_t a = *m.find(word({A}));
    auto direct = m.get_mut(word({A}), none);
    ASSERT_TRUE(direct && *direct);
    EXPECT_EQ((*direct)->first, &m.entries()[a].positions);
    EXPECT_EQ((*direct)->second, &*m.entries()[a].adjoint_positions);
    auto swapped = m.get_mut(word({Ad}), none);
    ASSERT_TRUE(swapped && *swapped);
    EXPECT_EQ((*swapped)->first, &*m.entries()[a].adjoint_positions);
    EXPECT_EQ((*swapped)->second, &m.entries()[a].positions);
    // A real entry hands out its positions alone.
    const std::size_t i = *m.find(NM::identity(0));
    auto real = m.get_mut(NM::identity(0), none);
    ASSERT_TRUE(real && *real);
    EXPECT_EQ((*real)->first, &m.entries()[i].positions);
    // The identity is real and has no adjoint map, so the second pointer is null.
    EXPECT_EQ((*real)->second, nullptr);
    // A missing word is not an error: the call succeeds with an empty result.
    auto absent = m.get_mut(word({A, A, A}), none);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
}

// Keys inserted out of order are sorted only by finish, and each entry moves with its key.
TEST(Relaxation_MomentMatrix, InsertedKeysSortOnFinish) {
    MomentMatrixCore<NM, Real> m(2);
    CanonicalEntry<Real> e;
    e.positions.add(1, 1, 3.0);
    // This entry carries (1, 1) = 3 so that its move along with Ad can be checked after sorting.
    m.insert(word({Ad}), e);
    m.insert(word({A}), CanonicalEntry<Real>{});
    m.insert(NM::identity(0), CanonicalEntry<Real>{});
    EXPECT_FALSE(m.finished());
    m.finish();
    ASSERT_TRUE(m.finished());
    EXPECT_EQ(std::vector<NM>(m.keys().begin(), m.keys().end()),
              (std::vector<NM>{NM::identity(0), word({A}), word({Ad})}));
    EXPECT_EQ(testing::table_of(m.entry(2).positions), (testing::PositionTable<Real>{{{1, 1}, 3.0}}));
    EXPECT_EQ(*m.find(word({Ad})), 2u);
}

// The level-one matrix over A has 9 positions but 5 canonical entries, because some words are
// stored through their adjoints; entry 1 is A.
TEST(Relaxation_MomentMatrix, WholeMatrixExportAndIndexing) {
    const auto r = complex_level_one();
    const auto& m = r.moment_matrices.at(0);
    const auto all = as_row_col_data_format(m);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(*all[1].monomial, word({A}));
    // A sits at (0, 1) and (2, 0), and its adjoint Ad at (0, 2) and (1, 0).
    EXPECT_EQ(all[1].positions.rows, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(all[1].positions.cols, (std::vector<std::size_t>{1, 0}));
    ASSERT_TRUE(all[1].adjoint_positions);
    EXPECT_EQ(all[1].adjoint_positions->rows, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(all[1].adjoint_positions->cols, (std::vector<std::size_t>{2, 0}));
    // Entry 0, the identity, is real and exports no adjoint triple.
    EXPECT_FALSE(all[0].adjoint_positions);
    // Indexing by a monomial gives where its own moment stands.
    const auto* own = positions_of(m, word({A}));
    // Indexing by Ad returns the adjoint map of key A, so its positions are those of Ad.
    const auto* adjoint = positions_of(m, word({Ad}));
    ASSERT_TRUE(own && adjoint);
    EXPECT_EQ(testing::table_of(*own), testing::ones<Complex>({{0, 1}, {2, 0}}));
    EXPECT_EQ(testing::table_of(*adjoint), testing::ones<Complex>({{0, 2}, {1, 0}}));
    // An A with id 1 belongs to another moment matrix index, so nothing is found.
    EXPECT_EQ(positions_of(m, word({nc('A', 0, {.id = 1})})), nullptr);
}

}  // namespace
}  // namespace kalvorin
