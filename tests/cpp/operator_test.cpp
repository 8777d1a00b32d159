// Operator: order, hash, adjoint and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "operator/operator.hpp"
#include "test_support.hpp"

namespace kalvorin {
namespace {

using testing::cv;
using testing::nc;

// Tests the order, hash, adjoint and text of commutative variables built by cv and non-commutative
// operators built by nc. Order compares the index before the label, and the label before the
// moment matrix index. The hash folds the fields into a Python-compatible value that leaves out
// the self-adjoint and projector flags. Adjoint flips the conjugate flag unless the operator is
// self-adjoint or a projector.
TEST(Operator_Operator, OrderComparesIndexBeforeLabel) {
    std::vector<NonCommutativeOperator> ops{nc('B', 0), nc('A', 1), nc('A', 0)};
    std::sort(ops.begin(), ops.end());
    EXPECT_EQ(ops, (std::vector{nc('A', 0), nc('B', 0), nc('A', 1)}));
    // y at index 0 sorts before x at index 1 because the index is compared first.
    EXPECT_LT(cv('y', 0), cv('x', 1));
}

TEST(Operator_Operator, OrderWalksTheFlagsThenTheMomentMatrixIndex) {
    // Each pair differs in one field only; the field order decides.
    const std::vector<std::pair<CommutativeOperator, CommutativeOperator>> ascending{
        {cv('x', 0), cv('x', 0, {.conjugate = true})},
        {cv('x', 0), cv('x', 0, {.self_adjoint = true})},
        {cv('x', 0, {.self_adjoint = true}), cv('x', 0, {.projector = true})},
        {cv('x', 0), cv('x', 0, {.id = 1})},
        {cv('x', 0, {.id = 255}), cv('y', 0)},
        {cv('z', 0, {.conjugate = true}), cv('a', 1)},
    };
    // Rows with the same label and index rank the conjugate, self-adjoint, projector and id
    // settings. The last two rows show the label outranking moment matrix id 255, and the index
    // outranking both the label and conjugation.
    for (const auto& [low, high] : ascending) {
        EXPECT_LT(low, high) << low.text() << " vs " << high.text();
        EXPECT_NE(low, high);
    }
}

TEST(Operator_Operator, RealFlagMakesADifferentKey) {
    // The self-adjoint flag is part of equality even though the hash leaves it out.
    EXPECT_NE(cv('x', 0), cv('x', 0, {.self_adjoint = true}));
}

TEST(Operator_Operator, HashFollowsTheMultiplicativeFold) {
    // Expected values computed independently with Python from the fold
    // h = (h + v) * 0x93D765DD, rotated left by 15.
    EXPECT_EQ(cv('x', 0).python_hash(), -50581125);
    EXPECT_EQ(cv('x', 3, {.conjugate = true, .id = 2}).python_hash(), 1527063043);
    EXPECT_EQ(nc('A', 0).python_hash(), -1646099709);
    EXPECT_EQ(nc('B', 7, {.conjugate = true, .id = 1}).python_hash(), -1227624526);
}

TEST(Operator_Operator, HashIgnoresSelfAdjointAndProjectorFlags) {
    EXPECT_EQ(nc('A', 0).python_hash(), nc('A', 0, {.projector = true}).python_hash());
    EXPECT_EQ(cv('x', 0).python_hash(), cv('x', 0, {.self_adjoint = true}).python_hash());
}

TEST(Operator_Operator, NonCommutativeHashSeesOnlyTheLowLabelByte) {
    // 'A' is 0x41 and U+0141 shares its low byte.
    EXPECT_EQ(nc(U'A', 2).python_hash(), nc(U'\u0141', 2).python_hash());
    EXPECT_NE(nc(U'A', 2), nc(U'\u0141', 2));
    EXPECT_NE(cv(U'A', 2).python_hash(), cv(U'\u0141', 2).python_hash());
}

TEST(Operator_Operator, AdjointFlipsTheFlagOfNonSelfAdjointOperators) {
    const auto a = nc('A', 0);
    // Non-commutative adjoints print a dagger and commutative ones print ^*. Applying adjoint
    // twice restores the original operator.
    EXPECT_EQ(a.adjoint().text(), "A(0)^\u2020");
    EXPECT_EQ(a.adjoint().adjoint(), a);
    EXPECT_EQ(cv('x', 12).adjoint().text(), "x_(12)^*");
    EXPECT_EQ(cv('x', 12).adjoint().adjoint(), cv('x', 12));
}

TEST(Operator_Operator, SelfAdjointOperatorsAreTheirOwnAdjoint) {
    // A projector is treated as self-adjoint, so its adjoint and its text are unchanged.
    for (auto op : {nc('H', 1, {.self_adjoint = true}), nc('P', 2, {.projector = true})}) {
        EXPECT_EQ(op.adjoint(), op);
        EXPECT_EQ(op.adjoint().text(), op.text());
    }
    const auto real = cv('r', 0, {.self_adjoint = true});
    EXPECT_EQ(real.adjoint(), real);
}

TEST(Operator_Operator, TextShowsLabelIndexAndConjugation) {
    EXPECT_EQ(cv('x', 0).text(), "x_(0)");
    EXPECT_EQ(nc('A', 0).text(), "A(0)");
    EXPECT_EQ(nc('B', 3, {.conjugate = true}).text(), "B(3)^\u2020");
    EXPECT_EQ(nc('A', 255).text(), "A(255)");
    // The projector flag and moment matrix id do not appear in the text.
    EXPECT_EQ(nc(U'\u0141', 1, {.projector = true, .id = 7}).text(), "\u0141(1)");
}

}  // namespace
}  // namespace kalvorin
