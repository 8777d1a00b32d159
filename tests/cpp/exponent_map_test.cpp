// Commutative monomials: products, exponent limits, order, adjoint, hash, text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "monomial/exponent_map.hpp"
#include "test_support.hpp"

namespace kalvorin {
namespace {

using testing::captured_logs;
using testing::cv;
using testing::powers;
using M = CommutativeMonomial;

// Tests commutative monomials stored as sorted variable-to-exponent maps. multiply merges two maps
// and adds exponents, holding projectors at exponent 1, and fails rather than let an exponent pass
// 255 or mix moment matrix indices; power scales every exponent the same way. The tests also pin
// the sort order, adjoint, Python-compatible hash, text and degree. Operations that can fail
// return Result, whose message error_of extracts, while power on a bare variable returns a
// monomial directly.
const auto x = cv('x', 0);
const auto y = cv('y', 0);
// p is a projector, so any product or power of it keeps exponent 1.
const auto p = cv('p', 0, {.projector = true});
// r is self-adjoint, so its adjoint is r itself and r times r^* collapses onto one key.
const auto r = cv('r', 0, {.self_adjoint = true});
// x1 uses moment matrix index 1, so combining it with index-0 monomials fails.
const auto x1 = cv('x', 1, {.id = 1});

std::string error_of(const Result<M>& result) { return result ? std::string("<no error>") : result.error(); }

TEST(Monomial_ExponentMap, ProductsAddExponentsAndProjectorsStayAtOne) {
    EXPECT_EQ(*multiply(x, x), powers({{x, 2}}));
    // p·p stays p because a projector squared is itself.
    EXPECT_EQ(*multiply(p, p), powers({{p, 1}}));
    EXPECT_EQ(power(p, 7), powers({{p, 1}}));
    EXPECT_EQ(*power(powers({{p, 1}}), 7), powers({{p, 1}}));
    EXPECT_EQ(*multiply(powers({{p, 1}, {x, 1}}), powers({{p, 1}, {x, 1}})), powers({{p, 1}, {x, 2}}));
    EXPECT_EQ(*multiply(x, powers({{x, 2}, {y, 1}})), powers({{x, 3}, {y, 1}}));
    EXPECT_EQ(*multiply(p, powers({{p, 1}, {y, 1}})), powers({{p, 1}, {y, 1}}));
    EXPECT_EQ(*multiply(y, x), powers({{x, 1}, {y, 1}}));
    EXPECT_EQ(*multiply(powers({{x, 2}, {y, 1}}), y), powers({{x, 2}, {y, 2}}));
}

TEST(Monomial_ExponentMap, AVariableAndItsConjugateAreDifferentKeys) {
    // x and x^* are separate keys with exponent 1 each, whereas r^* equals r, so their exponents
    // add to 2.
    EXPECT_EQ(*multiply(x, x.adjoint()), powers({{x, 1}, {x.adjoint(), 1}}));
    EXPECT_EQ(*multiply(r, r.adjoint()), powers({{r, 2}}));
}

TEST(Monomial_ExponentMap, ProductIsSymmetricInValue) {
    const std::vector<M> values{M::identity(0), powers({{x, 1}}), powers({{x, 2}, {y, 1}}), powers({{p, 1}, {y, 3}}),
                                powers({{x.adjoint(), 1}})};
    for (const auto& a : values) {
        for (const auto& b : values) {
            EXPECT_EQ(*multiply(a, b), *multiply(b, a)) << a.text() << " * " << b.text();
            // multiply_consuming_left, given a copy of a, must give the same value as the
            // borrowing multiply for every pair.
            EXPECT_EQ(*multiply_consuming_left(M(a), b), *multiply(a, b));
        }
    }
}

TEST(Monomial_ExponentMap, IndexMismatchesNameBothOperands) {
    const M m1 = powers({{x1, 2}});
    const M m0 = powers({{x, 1}, {y, 1}});
    EXPECT_EQ(error_of(multiply(x, x1)),
              "Cannot multiply operator x_(0) with moment matrix index 0 with monomial x_(1) with moment matrix index 1.");
    EXPECT_EQ(error_of(multiply(x, m1)),
              "Cannot multiply operator x_(0) with moment matrix index 0 with monomial x_(1)^2 with moment matrix "
              "index 1.");
    EXPECT_EQ(error_of(multiply(m1, m0)),
              "Cannot multiply monomial x_(1)^2 with moment matrix index 1 with monomial x_(0)y_(0) with moment "
              "matrix index 0.");
    // The consuming-left form evaluates m2 × m1 and names m2 first.
    EXPECT_EQ(error_of(multiply_consuming_left(M(m1), m0)),
              "Cannot multiply monomial x_(0)y_(0) with moment matrix index 0 with monomial x_(1)^2 with moment "
              "matrix index 1.");
}

TEST(Monomial_ExponentMap, ExponentsPastTwoHundredFiftyFiveFailInsteadOfWrapping) {
    // 200 + 100 = 300 exceeds the 8-bit limit, so the product fails with a message naming the
    // variable and both operands.
    EXPECT_EQ(error_of(multiply(power(x, 200), power(x, 100))),
              "Exponent of x_(0) would exceed 255 in the product of x_(0)^200 and x_(0)^100.");
    EXPECT_EQ(error_of(multiply_consuming_left(power(x, 200), power(x, 100))),
              "Exponent of x_(0) would exceed 255 in the product of x_(0)^100 and x_(0)^200.");
    EXPECT_EQ(error_of(multiply(x, power(x, 255))),
              "Exponent of x_(0) would exceed 255 in the product of x_(0) and x_(0)^255.");
    // 2 × 200 = 400 is past 255, so power fails, while 2 × 127 = 254 fits.
    EXPECT_FALSE(power(power(x, 2), 200));
    EXPECT_EQ(*power(power(x, 2), 127), power(x, 254));
    // 255 itself is allowed: 200 + 55 lands exactly on the limit.
    EXPECT_EQ(*multiply(power(x, 200), power(x, 55)), power(x, 255));
    // Projector exponents never grow, so a projector cannot reach the limit.
    EXPECT_EQ(*multiply(p, powers({{p, 1}})), powers({{p, 1}}));
}

TEST(Monomial_ExponentMap, SharedVariablesLogOneCollisionEach) {
    auto& logs = captured_logs();
    logs.clear();
    (void)multiply(powers({{x, 1}, {y, 1}, {p, 1}}), powers({{x, 2}, {p, 1}}));
    // x and p are shared and y is not, giving two collision records. p still logs even though its
    // product stays at exponent 1.
    ASSERT_EQ(logs.records.size(), 2u);
    for (const auto& record : logs.records) {
        EXPECT_EQ(record.level, log::Level::trace);
        EXPECT_EQ(record.target, "kalvorin::polynomials::utils::merge_btreemaps");
        EXPECT_EQ(record.message, "Key collision in merge_btreemaps, aggregating values.");
    }
}

TEST(Monomial_ExponentMap, IdentityIsNeutralAndPrintsOne) {
    const M m = powers({{x, 2}, {y, 1}});
    EXPECT_EQ(*multiply(M::identity(0), m), m);
    EXPECT_EQ(*multiply(m, M::identity(0)), m);
    EXPECT_EQ(M::identity(0).text(), "1");
    // The identity of any index prints as 1, so its index does not show in text.
    EXPECT_EQ(M::identity(9).text(), "1");
    // A zeroth power gives the identity at index 0.
    EXPECT_EQ(power(x, 0), M::identity(0));
    EXPECT_EQ(*power(m, 0), M::identity(0));
}

TEST(Monomial_ExponentMap, PowersMultiplyEveryExponent) {
    // Every exponent is multiplied by 3: 2 becomes 6 and 1 becomes 3.
    EXPECT_EQ(*power(powers({{x, 2}, {x1, 1}}, 0), 3), powers({{x, 6}, {x1, 3}}, 0));
    // The projector stays at 1 while x goes from 2 to 10.
    EXPECT_EQ(*power(powers({{x, 2}, {p, 1}}), 5), powers({{x, 10}, {p, 1}}));
}

TEST(Monomial_ExponentMap, AdjointConjugatesAndResorts) {
    const auto x_0 = cv('x', 0);
    const auto x_1 = cv('x', 1);
    const M m = powers({{x_0, 2}, {x_1.adjoint(), 1}});
    // Each variable is conjugated and keeps its exponent: x_0^2 becomes (x_0^*)^2, and x_1^*
    // becomes x_1.
    EXPECT_EQ(m.adjoint(), powers({{x_0.adjoint(), 2}, {x_1, 1}}));
    EXPECT_EQ(m.adjoint().adjoint(), m);
    // The conjugate sorts after the plain variable, so conjugating both
    // swaps which exponent comes first.
    const auto a = cv('a', 0);
    const M both = powers({{a, 1}, {a.adjoint(), 3}});
    const M expected = powers({{a, 3}, {a.adjoint(), 1}});
    EXPECT_EQ(both.adjoint(), expected);
    // After conjugation the exponent 3 belongs to a, which now sorts first.
    EXPECT_EQ(both.adjoint().entries().front().exponent, 3);
    // Real variables are unchanged.
    EXPECT_EQ(powers({{r, 2}, {y, 1}}).adjoint(), powers({{r, 2}, {y.adjoint(), 1}}));
}

TEST(Monomial_ExponentMap, OrderIsLexicographicNotGraded) {
    const auto x_0 = cv('x', 0);
    const auto x_1 = cv('x', 1, {.id = 1});
    std::vector<M> values{M::identity(0), powers({{x_1, 1}}), powers({{x_0, 2}}), powers({{x_0, 1}, {x_1, 1}}, 0),
                          powers({{x_0, 1}})};
    std::sort(values.begin(), values.end());
    // Order is lexicographic over the sorted entries: the identity comes first, then x_0, x_0 x_1
    // and x_0^2 in that order, and anything in x_1 last. Total degree does not decide the order.
    EXPECT_EQ(values, (std::vector<M>{M::identity(0), powers({{x_0, 1}}), powers({{x_0, 1}, {x_1, 1}}, 0),
                                      powers({{x_0, 2}}), powers({{x_1, 1}})}));
    // Identities are ordered by their moment matrix index.
    EXPECT_LT(M::identity(0), M::identity(1));
}

TEST(Monomial_ExponentMap, HashOfASingleVariableIsTheVariableHash) {
    EXPECT_EQ(M(x).python_hash(), x.python_hash());
    // Squaring changes the hash, so the exponent takes part in it.
    EXPECT_NE(power(x, 2).python_hash(), x.python_hash());
    // Computed independently with Python.
    EXPECT_EQ(power(x, 2).python_hash(), -352398552);
    EXPECT_EQ(powers({{x, 1}, {y, 1}}).python_hash(), -1056935129);
    EXPECT_EQ(M::identity(3).python_hash(), 416013763);
}

TEST(Monomial_ExponentMap, TextWritesExponentsAboveOne) {
    EXPECT_EQ(powers({{x, 2}, {cv('x', 1), 1}}).text(), "x_(0)^2x_(1)");
    // Conjugation is marked with ^* before the exponent suffix, and an exponent of 1 prints no
    // suffix.
    EXPECT_EQ(power(cv('x', 3).adjoint(), 3).text(), "x_(3)^*^3");
}

TEST(Monomial_ExponentMap, DegreeSumsExponents) {
    EXPECT_EQ(powers({{x, 2}, {y, 1}}).degree(), 3);
    EXPECT_EQ(M::identity(0).degree(), 0);
    // wide_degree reports the full sum 300, beyond what a single 255-limited exponent can hold.
    EXPECT_EQ(powers({{x, 200}, {y, 100}}).wide_degree(), 300u);
}

}  // namespace
}  // namespace kalvorin
