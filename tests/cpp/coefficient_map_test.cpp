// Coefficient maps: merging, accumulation and folding of contributions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "coefficients/coefficient_map.hpp"
#include "test_support.hpp"

namespace kalvorin {
namespace {

using testing::captured_logs;
using testing::nc;
using testing::word;
using M = NonCommutativeMonomial;
using RealMap = CoefficientMap<M, Real>;
using ComplexMap = CoefficientMap<M, Complex>;

// Checks sorted coefficient maps keyed by non-commutative words. merge_btreemaps combines two maps
// under AddRule or SubtractRule and drops exact zeros, and manage_entry adds one contribution in
// place. fold_contributions over a stream must give, bit for bit, the same map as applying those
// operations one term at a time. The words a, b and c are keys that sort in that order. same_map
// is the comparison every test relies on, so -0.0 against 0.0, or one NaN bit pattern against
// another, counts as a difference.
const M a = word({nc('a', 0)});
const M b = word({nc('b', 0)});
const M c = word({nc('c', 0)});
const double nan = std::numeric_limits<double>::quiet_NaN();

// Same keys and bit-identical values, naming the first differing entry.
template <class C>
::testing::AssertionResult same_map(const CoefficientMap<M, C>& actual, const CoefficientMap<M, C>& expected) {
    // Sizes are checked first so that the indexed walk below can read expected[i] for every i of
    // actual.
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << "size " << actual.size() << " instead of " << expected.size();
    }
    // Values are compared as raw bit patterns rather than with ==, so -0.0 and 0.0 differ while
    // two NaNs with the same bits match. A complex value yields its real bits, then its imaginary
    // bits.
    auto bits = [](const C& value) {
        if constexpr (std::is_same_v<C, Real>) {
            return std::vector<std::uint64_t>{std::bit_cast<std::uint64_t>(value)};
        } else {
            return std::vector<std::uint64_t>{std::bit_cast<std::uint64_t>(value.real()),
                                              std::bit_cast<std::uint64_t>(value.imag())};
        }
    };
    // Entries are compared by position, relying on both maps keeping their monomials sorted, so
    // the mismatch reported is the first one in key order.
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i].monomial != expected[i].monomial || bits(actual[i].coefficient) != bits(expected[i].coefficient)) {
            return ::testing::AssertionFailure()
                   << "entry " << i << ": " << actual[i].monomial.text() << " -> " << scalar_text(actual[i].coefficient)
                   << " instead of " << expected[i].monomial.text() << " -> " << scalar_text(expected[i].coefficient);
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(Coefficients_MergeBtreemaps, AddsAndSubtractsDroppingExactZeros) {
    // b cancels exactly (2 + -2 = 0) and is dropped, while a and c each pass through from one
    // side.
    EXPECT_TRUE(same_map(merge_btreemaps(RealMap{{a, 1.0}, {b, 2.0}}, RealMap{{b, -2.0}, {c, 3.0}}, AddRule{}),
                         RealMap{{a, 1.0}, {c, 3.0}}));
    EXPECT_TRUE(same_map(merge_btreemaps(RealMap{{a, 1.0}}, RealMap{{a, 1.0}}, SubtractRule{}), RealMap{}));
    EXPECT_TRUE(same_map(merge_btreemaps(RealMap{{a, 0.5}}, RealMap{{a, -0.5}}, AddRule{}), RealMap{}));
    // A key present only on the right is negated under SubtractRule, so a gets -2.0. The output
    // stays sorted with a before b, whichever side each came from.
    EXPECT_TRUE(same_map(merge_btreemaps(RealMap{{b, 1.0}}, RealMap{{a, 2.0}}, SubtractRule{}),
                         RealMap{{a, -2.0}, {b, 1.0}}));
    // A left-only -0.0 is zero and is dropped; NaN is not zero.
    EXPECT_TRUE(same_map(merge_btreemaps(RealMap{{a, -0.0}}, RealMap{{b, 1.0}}, AddRule{}), RealMap{{b, 1.0}}));
    // NaN is not equal to zero, so its entry survives and sits first because a sorts before b.
    const auto with_nan = merge_btreemaps(RealMap{{a, nan}}, RealMap{{b, 1.0}}, AddRule{});
    ASSERT_EQ(with_nan.size(), 2u);
    EXPECT_TRUE(std::isnan(with_nan[0].coefficient));
}

TEST(Coefficients_MergeBtreemaps, ComplexValuesAreZeroOnlyWhenBothPartsAre) {
    // (1+1i) - (1+0i) leaves 0+1i, which is kept because its imaginary part is nonzero.
    EXPECT_TRUE(same_map(merge_btreemaps(ComplexMap{{a, {1, 1}}}, ComplexMap{{a, {1, 0}}}, SubtractRule{}),
                         ComplexMap{{a, {0, 1}}}));
    EXPECT_TRUE(same_map(merge_btreemaps(ComplexMap{{a, {1, 1}}}, ComplexMap{{a, {1, 1}}}, SubtractRule{}),
                         ComplexMap{}));
    // With an empty right map every left entry still goes through the zero check: {0, NaN}
    // survives and {-0.0, 0.0} is dropped.
    const auto kept = merge_btreemaps(ComplexMap{{a, {0, nan}}, {b, {-0.0, 0.0}}}, ComplexMap{}, AddRule{});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].monomial, a);
}

TEST(Coefficients_MergeBtreemaps, BorrowedAndConsumedInputsGiveTheSameMap) {
    const RealMap left{{a, 1.0}, {b, 2.5}};
    const RealMap right{{b, 0.5}, {c, -1.0}};
    // The borrowed result is the reference. Each consuming call below, fed a temporary copy, must
    // match it bit for bit.
    const auto borrowed = merge_btreemaps(left, right, AddRule{});
    EXPECT_TRUE(same_map(merge_btreemaps(RealMap(left), right, AddRule{}), borrowed));
    EXPECT_TRUE(same_map(merge_btreemaps(left, RealMap(right), AddRule{}), borrowed));
    EXPECT_TRUE(same_map(merge_btreemaps(RealMap(left), RealMap(right), AddRule{}), borrowed));
    EXPECT_TRUE(same_map(borrowed, RealMap{{a, 1.0}, {b, 3.0}, {c, -1.0}}));
}

TEST(Coefficients_MergeBtreemaps, LogsOneTraceRecordPerSharedKey) {
    auto& logs = captured_logs();
    logs.clear();
    (void)merge_btreemaps(RealMap{{a, 1.0}, {b, 1.0}, {c, 1.0}}, RealMap{{a, 1.0}, {c, -1.0}}, AddRule{});
    // a and c appear in both maps, so two records are expected. The collision on c logs even
    // though c cancels to zero, and b, present on one side only, logs nothing.
    ASSERT_EQ(logs.records.size(), 2u);
    for (const auto& record : logs.records) {
        EXPECT_EQ(record.level, log::Level::trace);
        EXPECT_EQ(record.target, "kalvorin::polynomials::utils::merge_btreemaps");
        EXPECT_EQ(record.message, "Key collision in merge_btreemaps, aggregating values.");
    }
}

TEST(Coefficients_ManageEntry, InsertsZerosAndRemovesExactCancellations) {
    RealMap map;
    // An absent key is inserted even when its value is zero.
    manage_entry(map, a, 0.0);
    EXPECT_TRUE(same_map(map, RealMap{{a, 0.0}}));
    // A present key whose sum becomes exactly zero (0.0 + 0.0) is removed.
    manage_entry(map, a, 0.0);
    EXPECT_TRUE(same_map(map, RealMap{}));
    manage_entry(map, b, 2.0);
    manage_entry(map, a, 1.0);
    manage_entry(map, b, -2.0);
    EXPECT_TRUE(same_map(map, RealMap{{a, 1.0}}));
    // -0.0 for an absent key is inserted as it is, neither skipped nor turned into +0.0.
    manage_entry(map, b, -0.0);
    EXPECT_TRUE(same_map(map, RealMap{{a, 1.0}, {b, -0.0}}));
}

// A stream of contributions over three keys with values chosen to cancel,
// to be zero from the start, to carry -0.0 parts and NaN.
template <class C>
std::vector<Term<M, C>> random_contributions(std::mt19937& random, std::size_t count) {
    // Values that cancel in pairs (1 and -1, 0.5 and -0.5) and signed zeros make both the removal
    // path and the zero-insertion path frequent over just three keys.
    const double values[] = {1.0, -1.0, 0.0, -0.0, 0.5, -0.5, 2.0, nan};
    std::uniform_int_distribution<int> key(0, 2), value(0, 7);
    std::vector<Term<M, C>> terms;
    for (std::size_t i = 0; i < count; ++i) {
        const M* keys[] = {&a, &b, &c};
        const M& m = *keys[key(random)];
        if constexpr (std::is_same_v<C, Real>) {
            // Reducing the 0..7 draw modulo 7 sends 7 to index 0 (1.0), so real terms are drawn
            // from the first seven values.
            terms.push_back({m, values[value(random) % 7]});
        } else {
            // A braced initialiser evaluates left to right, so the real part takes the first draw.
            // The imaginary part takes an unreduced draw, which can pick NaN.
            terms.push_back({m, Complex{values[value(random) % 7], values[value(random)]}});
        }
    }
    return terms;
}

template <class C>
void check_folds_match_sequential_evaluation() {
    // The fixed seed keeps all 300 rounds reproducible. round % 12 gives streams of 0 to 11 terms,
    // so the empty stream is covered.
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        const auto terms = random_contributions<C>(random, static_cast<std::size_t>(round % 12));
        CoefficientMap<M, C> accumulated, merged;
        for (const auto& t : terms) {
            // One reference applies manage_entry per term, the other re-merges a one-entry map
            // each time. The two therefore follow the different zero rules tested above.
            manage_entry(accumulated, t.monomial, t.coefficient);
            merged = merge_btreemaps(merged, CoefficientMap<M, C>{t}, AddRule{});
        }
        // std::vector(terms) hands each fold its own copy of the stream, leaving terms intact for
        // the second fold.
        ASSERT_TRUE(same_map(fold_contributions(std::vector(terms), FoldRule::accumulate), accumulated))
            << "round " << round;
        ASSERT_TRUE(same_map(fold_contributions(std::vector(terms), FoldRule::merge), merged)) << "round " << round;
    }
}

TEST(Coefficients_FoldContributions, MatchesOneByOneEvaluationBitForBit) {
    // The same seeded check runs for both coefficient types. The complex run also puts signed
    // zeros and NaN into separate parts.
    check_folds_match_sequential_evaluation<Real>();
    check_folds_match_sequential_evaluation<Complex>();
}

}  // namespace
}  // namespace kalvorin
