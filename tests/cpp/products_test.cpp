// Polynomial products and powers: index checks, distribution and accumulation.
#include <gtest/gtest.h>

#include <string>

#include "polynomial/products.hpp"
#include "test_support.hpp"

namespace kalvorin {
namespace {

using testing::cv;
using testing::nc;
using testing::poly;
using testing::powers;
using testing::word;
using CM = CommutativeMonomial;
using NM = NonCommutativeMonomial;
using RP = RealCommutativePolynomial;
using CP = ComplexCommutativePolynomial;
using RNP = RealNonCommutativePolynomial;

// Exercises multiply and power on polynomials, monomials and single operators. It checks that
// moment matrix indices (the id option of cv and nc) are compared before any product is formed,
// that coinciding products add their coefficients, and that non-commutative order is kept. Results
// come back as Result values: tests dereference the successes and read the failures through
// error_of. x, y, z, A, B and P sit on index 0, while y1, w1 and X1 sit on index 1, so sums such
// as x + y1 mix indices.
const auto x = cv('x', 0);
const auto y = cv('y', 0);
const auto y1 = cv('y', 0, {.id = 1});
const auto z = cv('z', 0);
const auto w1 = cv('w', 0, {.id = 1});
const auto A = nc('A', 0);
const auto B = nc('B', 0);
// P is a projector, so P·P reduces to P; the accumulation and power tests below rely on that.
const auto P = nc('P', 0, {.projector = true});
const auto X1 = nc('X', 0, {.id = 1});

// Shorthands that build real commutative and real non-commutative polynomials from term lists.
RP rp(std::initializer_list<Term<CM, Real>> terms) { return poly<CM, Real>(terms); }
RNP rnp(std::initializer_list<Term<NM, Real>> terms) { return poly<NM, Real>(terms); }

// A success becomes the marker "<no error>", so an EXPECT_EQ against a message still fails with a
// readable value when no error is raised.
template <class T>
std::string error_of(const Result<T>& r) {
    return r ? std::string("<no error>") : r.error();
}

// The empty polynomial short-circuits every check. Multiplying it by a mixed-index polynomial or
// an index-1 operator, or raising it to any power including 0, gives the empty polynomial rather
// than an error or an identity.
TEST(Polynomial_Products, ZeroPolynomialAbsorbsEverythingUnchecked) {
    const RP mixed = add(x, y1);
    EXPECT_EQ(*multiply(RP{}, mixed), RP{});
    EXPECT_EQ(*multiply(mixed, RP{}), RP{});
    EXPECT_EQ(*multiply(RP{}, w1), RP{});
    EXPECT_EQ(*multiply(RP{}, CM(w1)), RP{});
    EXPECT_EQ(*multiply(w1, RP{}), RP{});
    EXPECT_EQ(*power(RP{}, 0), RP{});
    EXPECT_EQ(*power(RP{}, 3), RP{});
}

// With the polynomial on the left, its own indices are checked first. A mixed polynomial gets the
// generic message even though z shares index 0 with x, and only a single-index polynomial gets a
// message naming both indices.
TEST(Polynomial_Products, PolynomialTimesFactorChecksIndicesFirst) {
    const RP mixed = add(x, y1);
    const char* mixed_message =
        "Cannot multiply a polynomial with monomials having different moment matrix indices with an operator.";
    EXPECT_EQ(error_of(multiply(mixed, z)), mixed_message);
    EXPECT_EQ(error_of(multiply(mixed, CM(z))), mixed_message);
    EXPECT_EQ(error_of(multiply(RP(x), w1)),
              "Cannot multiply polynomial x_(0) with monomials having moment matrix index 0 with operator w_(0) having "
              "moment matrix index 1.");
    EXPECT_EQ(error_of(multiply(add(x, z), powers({{w1, 2}}))),
              "Cannot multiply polynomial x_(0) + z_(0) with monomials having moment matrix index 0 with operator "
              "w_(0)^2 having moment matrix index 1.");
    EXPECT_EQ(error_of(multiply(RNP(A), X1)),
              "Cannot multiply polynomial A(0) with monomials having moment matrix index 0 with operator X(0) having "
              "moment matrix index 1.");
}

// With the factor on the left, terms are multiplied one by one and the first failing term decides
// the message: z·x succeeds, so y_(0) on index 1 is named. Non-commutative failures surface the
// lower-level monomial message instead.
TEST(Polynomial_Products, FactorTimesPolynomialReportsTheFirstFailingTerm) {
    EXPECT_EQ(error_of(multiply(z, add(x, y1))),
              "Cannot multiply operator z_(0) with moment matrix index 0 with monomial y_(0) with moment matrix "
              "index 1.");
    EXPECT_EQ(error_of(multiply(CM(z), add(x, y1))),
              "Cannot multiply monomial z_(0) with moment matrix index 0 with monomial y_(0) with moment matrix "
              "index 1.");
    EXPECT_EQ(error_of(multiply(A, RNP(X1))), "Cannot multiply operators from different parties: 0 and 1");
    EXPECT_EQ(error_of(multiply(NM::identity(1), RNP(A))),
              "Cannot multiply monomials from different moment matrix indices: 1 and 0");
}

// Mixed indices on either side give the same message, and the embedded newline and indentation are
// part of the expected text.
TEST(Polynomial_Products, PolynomialTimesPolynomialChecksBothSides) {
    EXPECT_EQ(error_of(multiply(add(x, y1), RP(x))),
              "Can't multiply a polynomial having monomials with different moment matrix indices with another \n"
              "                polynomial.");
    EXPECT_EQ(error_of(multiply(RP(x), add(x, y1))),
              "Can't multiply a polynomial having monomials with different moment matrix indices with another \n"
              "                polynomial.");
    EXPECT_EQ(error_of(multiply(RP(x), RP(w1))),
              "Can't multiply polynomial x_(0) with monomials having moment matrix index 0 with polynomial w_(0) with \n"
              "                    monomials having moment matrix index 1");
}

// (1 + P)·P = P + P·P = P + P, which collapses into one term with coefficient 2, whichever side P
// is on.
TEST(Polynomial_Products, CoincidingProductsAccumulate) {
    // (1 + P) × P = P + P
    const RNP one_plus_p = *add_scalar(RNP(P), 1.0);
    EXPECT_EQ(*multiply(one_plus_p, P), rnp({{NM(P), 2.0}}));
    EXPECT_EQ(*multiply(one_plus_p, NM(P)), rnp({{NM(P), 2.0}}));
    EXPECT_EQ(*multiply(P, one_plus_p), rnp({{NM(P), 2.0}}));
    // (x + y)(x - y) = x^2 - y^2: x y and y x cancel.
    EXPECT_EQ(*multiply(add(x, y), subtract(x, y)), rp({{powers({{x, 2}}), 1.0}, {powers({{y, 2}}), -1.0}}));
    // A zero first value is stored as it comes.
    const RP zero_x = RP::from_terms({{CM(x), 0.0}});
    // The single product x·x with coefficient 0 stays in the term list instead of being dropped.
    EXPECT_EQ(multiply(zero_x, x)->terms(), (CoefficientMap<CM, Real>{{powers({{x, 2}}), 0.0}}));
}

TEST(Polynomial_Products, ComplexCoefficientsMultiplyAsComplexNumbers) {
    const CP a = poly<CM, Complex>({{CM(x), {1, 1}}});
    const CP b = poly<CM, Complex>({{CM(y), {1, -1}}, {CM::identity(0), {0, 2}}});
    // (1+i)x·((1-i)y + 2i) = (1+i)(1-i)xy + (1+i)(2i)x = 2xy + (-2+2i)x.
    EXPECT_EQ(*multiply(a, b), (poly<CM, Complex>({{CM(x), {-2, 2}}, {powers({{x, 1}, {y, 1}}), {2, 0}}})));
}

TEST(Polynomial_Products, NonCommutativeProductsKeepTheOperandOrder) {
    const RNP a_plus_b = add(A, B);
    EXPECT_EQ(*multiply(a_plus_b, A), rnp({{word({A, A}), 1.0}, {word({B, A}), 1.0}}));
    EXPECT_EQ(*multiply(A, a_plus_b), rnp({{word({A, A}), 1.0}, {word({A, B}), 1.0}}));
    // B·A stays BA; no reordering is applied without substitution rules.
    EXPECT_EQ(*multiply(RNP(B), RNP(A)), RNP(word({B, A})));
}

TEST(Polynomial_Power, SquaresThroughPolynomialProducts) {
    const RP x_plus_1 = *add_scalar(RP(x), 1.0);
    const RP squared = *power(x_plus_1, 2);
    // (x+1)^2 = 1 + 2x + x^2, stored with the identity first and x^2 last, as the checks on
    // terms() show.
    EXPECT_EQ(squared, rp({{CM::identity(0), 1.0}, {CM(x), 2.0}, {powers({{x, 2}}), 1.0}}));
    EXPECT_EQ(squared.terms()[0].monomial, CM::identity(0));
    EXPECT_EQ(squared.terms()[2].monomial, powers({{x, 2}}));
    EXPECT_EQ(*power(x_plus_1, 1), x_plus_1);
    // Power 0 of a single-index polynomial is the identity of that index, here index 1 taken from
    // w1.
    EXPECT_EQ(*power(*add_scalar(RP(w1), 1.0), 0), rp({{CM::identity(1), 1.0}}));
    EXPECT_EQ(*power(add(A, B), 2),
              rnp({{word({A, A}), 1.0}, {word({A, B}), 1.0}, {word({B, A}), 1.0}, {word({B, B}), 1.0}}));
    const RNP one_plus_p = *add_scalar(RNP(P), 1.0);
    // Because P^k = P, (1+P)^n = 1 + (2^n - 1)P: n = 2 gives 3 and n = 5 gives 31.
    EXPECT_EQ(*power(one_plus_p, 2), rnp({{NM::identity(0), 1.0}, {NM(P), 3.0}}));
    EXPECT_EQ(*power(one_plus_p, 5), rnp({{NM::identity(0), 1.0}, {NM(P), 31.0}}));
}

TEST(Polynomial_Power, MixedIndicesHaveNoPower) {
    // Exponent 0 is refused too, so the index check runs before the zero-exponent case.
    EXPECT_EQ(error_of(power(add(x, y1), 2)),
              "Can't compute the power of a polynomial having monomials with different moment matrix indices.");
    EXPECT_EQ(error_of(power(add(x, y1), 0)),
              "Can't compute the power of a polynomial having monomials with different moment matrix indices.");
}

TEST(Polynomial_Power, ExponentOverflowFailsInsteadOfWrapping) {
    // 200 + 100 = 300 exceeds the 255 limit on one exponent, so the product fails rather than
    // wrapping.
    EXPECT_EQ(error_of(multiply(RP(power(x, 200)), RP(power(x, 100)))),
              "Exponent of x_(0) would exceed 255 in the product of x_(0)^200 and x_(0)^100.");
    // (x^2)^200 would need exponent 400 and fails, while x^255 sits exactly on the limit and
    // succeeds.
    EXPECT_FALSE(power(RP(power(x, 2)), 200));
    EXPECT_EQ(*power(RP(x), 255), RP(power(x, 255)));
}

}  // namespace
}  // namespace kalvorin
