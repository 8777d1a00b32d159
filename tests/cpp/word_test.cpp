// Non-commutative monomials: junction rule, products, order, adjoint, hash, text, power.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "monomial/word.hpp"
#include "support/exponentiation.hpp"
#include "test_support.hpp"

namespace kalvorin {
namespace {

using testing::nc;
using testing::word;
using M = NonCommutativeMonomial;

// H and P carry the self-adjoint and projector flags; A, B and C carry none, so their products
// never simplify.
const auto A = nc('A', 0);
const auto B = nc('B', 0);
const auto C = nc('C', 0);
const auto H = nc('H', 0, {.self_adjoint = true});
const auto P = nc('P', 0, {.projector = true});
const auto X0 = nc('x', 0);           // party 0
const auto Y1 = nc('y', 1, {.id = 1});  // party 1

// A successful Result becomes "<no error>", so a product that should have failed shows as a
// mismatched message instead of reaching r.error().
std::string error_of(const Result<M>& r) { return r ? std::string("<no error>") : r.error(); }

TEST(Monomial_Word, EqualProjectorsCollapseAtEveryJunction) {
    // P times P is P, and the lines below check this merge where a left word's last letter meets a
    // right word's first letter, for each mix of operator and word operands.
    EXPECT_EQ(*multiply(P, P), word({P}));
    // power of a bare operator yields a monomial directly, while power of a word yields a Result
    // that must be dereferenced.
    EXPECT_EQ(power(P, 5), word({P}));
    EXPECT_EQ(*power(word({P}), 5), word({P}));
    EXPECT_EQ(*multiply(word({A, P}), word({P, B})), word({A, P, B}));
    EXPECT_EQ(*multiply(P, word({P, B})), word({P, B}));
    EXPECT_EQ(*multiply(word({A, P}), P), word({A, P}));
    EXPECT_EQ(*multiply_consuming_left(word({A, P}), word({P, B})), word({A, P, B}));
}

TEST(Monomial_Word, NothingElseSimplifies) {
    EXPECT_EQ(*multiply(A, A), word({A, A}));
    EXPECT_EQ(*multiply(H, H), word({H, H}));
    EXPECT_EQ(*multiply(A, A.adjoint()), word({A, A.adjoint()}));
    // A projector only merges with an equal projector.
    const auto Q = nc('P', 1, {.projector = true});
    // Q differs from P only in its second argument, so the two are unequal and stay as two
    // letters, yet the product still succeeds.
    EXPECT_EQ(*multiply(P, Q), word({P, Q}));
    EXPECT_EQ(*multiply(word({B, A}), word({A, B})), word({B, A, A, B}));
}

TEST(Monomial_Word, PartyMismatchesNameTheMeetingIndices) {
    const auto identity0 = M::identity(0);
    const auto identity1 = M::identity(1);
    // Each product is paired with its exact error; the wording shows which operand kinds met, and
    // the two numbers list the left operand's first.
    const struct {
        Result<M> result;
        const char* message;
    } cases[] = {
        {multiply(X0, Y1), "Cannot multiply operators from different parties: 0 and 1"},
        {multiply(Y1, X0), "Cannot multiply operators from different parties: 1 and 0"},
        {multiply(X0, identity1), "Cannot multiply operators from different parties: 0 and 1"},
        {multiply(X0, word({Y1})), "Cannot multiply operators from different parties: 0 and 1"},
        {multiply(word({Y1}), X0), "Cannot multiply operators from different parties: 1 and 0"},
        {multiply(identity1, word({X0})), "Cannot multiply monomials from different moment matrix indices: 1 and 0"},
        {multiply(word({X0}), identity1), "Cannot multiply monomials from different moment matrix indices: 0 and 1"},
        {multiply(word({X0}), word({Y1})), "Cannot multiply monomials from different parties: 0 and 1"},
        {multiply_consuming_left(word({Y1}), word({X0})), "Cannot multiply monomials from different parties: 1 and 0"},
        {multiply_consuming_left(M::identity(1), identity0),
         "Cannot multiply monomials from different moment matrix indices: 1 and 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.result), c.message);
}

TEST(Monomial_Word, IdentityOperandsFollowTheirOwnRules) {
    // The identity of index 1 times an operator of index 0 compares nothing.
    const auto r = multiply(M::identity(1), X0);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, word({X0}));
    // The result takes its index from the operator, while the same identity times word({X0}) fails
    // in the table above.
    EXPECT_EQ(r->moment_matrix_id(), 0);
    EXPECT_EQ(*multiply(M::identity(2), M::identity(2)), M::identity(2));
    EXPECT_EQ(*multiply(M::identity(0), word({A, B})), word({A, B}));
    EXPECT_EQ(*multiply(A, M::identity(0)), word({A}));
}

TEST(Monomial_Word, AdjointReversesAndAdjointsEachOperator) {
    const auto m = word({A, B.adjoint(), H});
    // Reversal puts H first, unchanged because it is self-adjoint, and B.adjoint() returns to B.
    EXPECT_EQ(m.adjoint(), word({H, B, A.adjoint()}));
    EXPECT_EQ(m.adjoint().adjoint(), m);
    EXPECT_EQ(M::identity(3).adjoint(), M::identity(3));
    EXPECT_EQ(word({P, A, P}).adjoint(), word({P, A.adjoint(), P}));
}

TEST(Monomial_Word, OrderIsLexicographicNotGraded) {
    const auto x0 = nc('x', 0);
    const auto x1 = nc('x', 1);
    // Identities sort first, by index; words then compare letter by letter, so x0 precedes x0x1,
    // which precedes the shorter x1.
    std::vector<M> sorted{word({x1}), word({x0, x1}), M::identity(1), M::identity(0), word({x0})};
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<M>{M::identity(0), M::identity(1), word({x0}), word({x0, x1}), word({x1})}));
    // The second argument of word sets the index; equal letters with different indices are unequal
    // and ordered by index.
    EXPECT_LT(word({A}, 0), word({A}, 1));
    EXPECT_NE(word({A}, 0), word({A}, 1));
}

TEST(Monomial_Word, PythonHashOfOneOperatorIsTheOperatorHash) {
    // A one-letter word hashes as its operator does, whether built by word or by the M
    // constructor.
    EXPECT_EQ(word({A}).python_hash(), A.python_hash());
    EXPECT_EQ(M(P).python_hash(), P.python_hash());
    EXPECT_NE(word({A, A}).python_hash(), A.python_hash());
}

TEST(Monomial_Word, PythonHashFoldsEveryFlagAndTheIndex) {
    // Computed independently with Python.
    EXPECT_EQ(M::identity(2).python_hash(), 1708987351);
    EXPECT_EQ(word({A, A}).python_hash(), -1255471246);
    const auto p3 = nc('P', 0, {.projector = true, .id = 3});
    const auto a3 = nc('A', 1, {.conjugate = true, .id = 3});
    EXPECT_EQ(word({p3, a3}).python_hash(), 295312337);
}

TEST(Monomial_Word, TextJoinsOperatorsAndNamesTheIdentityIndex) {
    EXPECT_EQ(M::identity(2).text(), "I_2");
    EXPECT_EQ(M::identity(0).text(), "I_0");
    EXPECT_EQ(word({A, A}).text(), "A(0)A(0)");
    // Letters are joined without a separator, and a conjugate letter gets a dagger suffix.
    EXPECT_EQ(word({A, nc('B', 1, {.conjugate = true}), A}).text(), "A(0)B(1)^\u2020A(0)");
}

TEST(Monomial_Word, PowersStartFromTheIdentityOfTheBaseIndex) {
    const auto x = nc('x', 0, {.id = 4});
    // x has id 4, so its zeroth power is the identity of index 4, not of index 0.
    EXPECT_EQ(power(x, 0), M::identity(4));
    EXPECT_EQ(power(x, 3), word({x, x, x}));
    EXPECT_EQ(*power(word({x}), 0), M::identity(4));
    EXPECT_EQ(*power(word({x, A.adjoint()}, 4), 1), word({x, A.adjoint()}, 4));
    EXPECT_EQ(*power(word({A, B}), 3), word({A, B, A, B, A, B}));
    EXPECT_EQ(power(A, 255).length(), 255u);
}

TEST(Monomial_Word, LengthAndDegreeCountOperators) {
    EXPECT_EQ(word({A, B, A}).length(), 3u);
    EXPECT_EQ(word({A, B, A}).degree(), 3);
    EXPECT_EQ(M::identity(5).degree(), 0);
}

TEST(Monomial_Word, ShortWordsStayInline) {
    // Exactly word_inline_capacity letters fit the inline buffer; multiplying by B adds one more
    // and must grow the storage.
    const auto m = power(A, static_cast<Exponent>(word_inline_capacity));
    EXPECT_EQ(m.word().capacity(), word_inline_capacity);
    const auto longer = *multiply(m, B);
    EXPECT_GT(longer.word().capacity(), word_inline_capacity);
    EXPECT_EQ(longer.length(), word_inline_capacity + 1);
}

// Records the products a power asks for, on strings where × is concatenation.
struct RecordingProduct {
    // Points at the test's vector so the const call operator can still append to it.
    std::vector<std::string>* calls;
    std::string failing_operand;
    Result<std::string> operator()(const std::string& a, const std::string& b) const {
        calls->push_back(a + "*" + b);
        // An empty failing_operand disables failure; otherwise a call fails when either operand
        // matches it.
        if (!failing_operand.empty() && (a == failing_operand || b == failing_operand)) return fail("no " + a + b);
        return a + b;
    }
};

// Bits are read from the lowest. For 6 (binary 110): the clear bit only squares b to bb, the set
// bit multiplies accumulator 1 by bb, squaring gives bbbb, and the top bit ends with square times
// accumulator, bbbb*1bb. Concatenation keeps order, so the strings also pin each operand's side.
TEST(Support_Exponentiation, FollowsTheFixedStepSequence) {
    const struct {
        std::uint8_t n;
        std::vector<std::string> calls;
    } cases[] = {
        {0, {}},
        {1, {"b*1"}},
        {2, {"b*b", "bb*1"}},
        {3, {"1*b", "b*b", "bb*1b"}},
        {6, {"b*b", "1*bb", "bb*bb", "bbbb*1bb"}},
        {7, {"1*b", "b*b", "1b*bb", "bb*bb", "bbbb*1bbb"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        auto r = fallible_exponentiation_by_squaring(std::string("b"), std::string("1"), c.n,
                                                     RecordingProduct{&calls, {}});
        ASSERT_TRUE(r);
        EXPECT_EQ(calls, c.calls) << "n = " << int(c.n);
        // With no calls made, the identity operand comes back unchanged.
        if (c.n == 0) {
            EXPECT_EQ(*r, "1");
        }
    }
}

TEST(Support_Exponentiation, FirstFailingProductEndsThePower) {
    std::vector<std::string> calls;
    // For 7, 1*b and b*b succeed; 1b*bb is the first call with an operand equal to bb, so it fails
    // as "no 1bbb" and bb*bb is never asked for, leaving three calls.
    auto r = fallible_exponentiation_by_squaring(std::string("b"), std::string("1"), 7,
                                                 RecordingProduct{&calls, "bb"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no 1bbb");
    EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
}  // namespace kalvorin
