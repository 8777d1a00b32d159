// Polynomials: sums, scalars, negation, adjoint, chop, degree and moment matrix indices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "polynomial/polynomial.hpp"
#include "test_support.hpp"

namespace kalvorin {
namespace {

using testing::captured_logs;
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
using CNP = ComplexNonCommutativePolynomial;

// Tests polynomials stored as sorted monomial-to-coefficient maps, over commutative or
// non-commutative monomials with real or complex coefficients. add and subtract accept operators,
// monomials and polynomials on either side and promote to complex when one side is complex.
// add_scalar and subtract_scalar put a scalar on the identity of the single shared moment matrix
// index and fail when indices are mixed, while multiply_scalar scales without removing zeros.
// Chop, adjoint, degree, index grouping and from_terms are covered last. The rp, cp, rnp and cnp
// helpers build expected polynomials from literal term lists.
const auto x = cv('x', 0);
const auto y = cv('y', 0);
const auto x1 = cv('x', 1, {.id = 1});  // another moment matrix index
const auto x3 = cv('x', 3, {.id = 3});
const auto A = nc('A', 0);
const auto B = nc('B', 0);
const double nan = std::numeric_limits<double>::quiet_NaN();

RP rp(std::initializer_list<Term<CM, Real>> terms) { return poly<CM, Real>(terms); }
CP cp(std::initializer_list<Term<CM, Complex>> terms) { return poly<CM, Complex>(terms); }
RNP rnp(std::initializer_list<Term<NM, Real>> terms) { return poly<NM, Real>(terms); }
CNP cnp(std::initializer_list<Term<NM, Complex>> terms) { return poly<NM, Complex>(terms); }

// This is the error text add_scalar returns for mixed indices, shared by the tests below. Its
// embedded newline and leading spaces are part of the message.
const char* ambiguity =
    "Adding a scalar to a polynomial with monomials having different moment matrix indices is ambiguous. \n"
    "                Use the dedicated identity operator instead.";

TEST(Polynomial_Sums, OperatorsMonomialsAndPolynomialsMergeOnEitherSide) {
    EXPECT_TRUE(subtract(x, x).is_zero());
    EXPECT_TRUE(subtract(CM(x), x).is_zero());
    EXPECT_EQ(add(x, x), rp({{CM(x), 2.0}}));
    // (x + y) - y cancels y exactly, leaving x with coefficient 1.
    EXPECT_EQ(subtract(add(x, y), y), RP(x));
    EXPECT_EQ(add(CM(x), RP(y)), rp({{CM(x), 1.0}, {CM(y), 1.0}}));
    EXPECT_EQ(subtract(RP(y), x), rp({{CM(x), -1.0}, {CM(y), 1.0}}));
    EXPECT_EQ(RP(x) + RP(x), add(x, x));
    EXPECT_EQ(RP(x) - RP(x), RP{});
    // Indices are not compared.
    EXPECT_EQ(add(x, x1).size(), 2u);
    EXPECT_EQ(subtract(A, B), rnp({{NM(A), 1.0}, {NM(B), -1.0}}));
}

TEST(Polynomial_Sums, ARealSideMeetingAComplexSideIsPromoted) {
    const CP i_y = cp({{CM(y), {0, 1}}});
    const auto sum = add(x, i_y);
    // The result type itself becomes complex, which is checked at compile time.
    static_assert(std::is_same_v<decltype(sum), const CP>);
    EXPECT_EQ(sum, cp({{CM(x), {1, 0}}, {CM(y), {0, 1}}}));
    // iy - y leaves -1+1i on y.
    EXPECT_EQ(subtract(i_y, RP(y)), cp({{CM(y), {-1, 1}}}));
    EXPECT_EQ(to_complex(rp({{CM(x), -2.5}})), cp({{CM(x), {-2.5, 0}}}));
    // Promotion sets the imaginary part to +0.0. This is checked through the sign bit because ==
    // would also accept -0.0.
    EXPECT_FALSE(std::signbit(to_complex(rp({{CM(x), -2.5}})).terms()[0].coefficient.imag()));
}

TEST(Polynomial_Scalars, ZeroScalarReturnsACopyEvenForMixedIndices) {
    auto& logs = captured_logs();
    logs.clear();
    const RP mixed = add(x, x1);
    // A zero scalar, including -0.0, returns the input unchanged with no ambiguity error and no
    // log, even though the indices are mixed.
    EXPECT_EQ(*add_scalar(mixed, 0.0), mixed);
    EXPECT_EQ(*add_scalar(mixed, -0.0), mixed);
    EXPECT_EQ(*add_scalar(CP{}, Complex{0, 0}), CP{});
    EXPECT_TRUE(logs.records.empty());
}

TEST(Polynomial_Scalars, AddingToTheZeroPolynomialWarnsAndUsesIndexZero) {
    auto& logs = captured_logs();
    logs.clear();
    // The zero polynomial has no index to follow, so the scalar goes on the identity at index 0
    // and a warning is logged.
    EXPECT_EQ(*add_scalar(RP{}, 2.0), rp({{CM::identity(0), 2.0}}));
    EXPECT_EQ(*add_scalar(CNP{}, Complex{1, -2}), cnp({{NM::identity(0), {1, -2}}}));
    ASSERT_EQ(logs.records.size(), 2u);
    EXPECT_EQ(logs.records[0].level, log::Level::warn);
    EXPECT_EQ(logs.records[0].target, "kalvorin::polynomials::polynomial");
    EXPECT_EQ(logs.records[0].message, "2 was added to a zero polynomial, its moment matrix index has been set to 0.");
    EXPECT_EQ(logs.records[1].message,
              "1-2i was added to a zero polynomial, its moment matrix index has been set to 0.");
}

TEST(Polynomial_Scalars, ScalarGoesToTheIdentityOfTheSharedIndex) {
    EXPECT_EQ(*add_scalar(RP(x3), 2.0), rp({{CM::identity(3), 2.0}, {CM(x3), 1.0}}));
    // The identity monomial sorts before x3, so the constant is the first term.
    EXPECT_EQ(add_scalar(RP(x3), 2.0)->terms().front().monomial, CM::identity(3));
    const RP x_plus_1 = *add_scalar(RP(x), 1.0);
    // Adding -1 back cancels the constant exactly, so the identity entry is removed.
    EXPECT_EQ(*add_scalar(x_plus_1, -1.0), RP(x));
    EXPECT_EQ(*subtract_scalar(x_plus_1, 1.0), RP(x));
    // 1 + 1.5 accumulates on the existing identity entry to give 2.5.
    EXPECT_EQ(*add_scalar(x_plus_1, 1.5), rp({{CM::identity(0), 2.5}, {CM(x), 1.0}}));
    // A real polynomial plus a complex scalar becomes complex.
    EXPECT_EQ(*add_scalar(RP(x), Complex{0, 1}), cp({{CM::identity(0), {0, 1}}, {CM(x), {1, 0}}}));
    // Subtracting 1+1i puts -1-1i on the identity and promotes A's coefficient to 1+0i.
    EXPECT_EQ(*subtract_scalar(RNP(A), Complex{1, 1}),
              cnp({{NM::identity(0), {-1, -1}}, {NM(A), {1, 0}}}));
}

TEST(Polynomial_Scalars, MixedIndicesMakeScalarAdditionAmbiguous) {
    const auto result = add_scalar(add(x, x1), 1.0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ambiguity);
    EXPECT_EQ(add_scalar(to_complex(add(x, x1)), Complex{0, 1}).error(), ambiguity);
}

TEST(Polynomial_Scalars, MultiplicationScalesEveryTermWithoutPruning) {
    const RP p = rp({{CM(x), 2.0}, {CM(y), -1.0}});
    EXPECT_TRUE(multiply_scalar(p, 0.0).is_zero());
    EXPECT_EQ(multiply_scalar(p, 3.0), rp({{CM(x), 6.0}, {CM(y), -3.0}}));
    // Scaling by NaN keeps both terms, each with a NaN coefficient.
    const RP with_nan = multiply_scalar(p, nan);
    ASSERT_EQ(with_nan.size(), 2u);
    for (const auto& t : with_nan) EXPECT_TRUE(std::isnan(t.coefficient));
    // An underflow to zero keeps the term.
    EXPECT_EQ(multiply_scalar(rp({{CM(x), 1e-200}}), 1e-200).size(), 1u);
    EXPECT_EQ(multiply_scalar(p, Complex{0, 1}), cp({{CM(x), {0, 2}}, {CM(y), {0, -1}}}));
    // (1+2i)(3-i) = 3 - i + 6i + 2 = 5+5i.
    EXPECT_EQ(multiply_scalar(cp({{CM(x), {1, 2}}}), Complex{3, -1}),
              cp({{CM(x), {5, 5}}}));
    EXPECT_EQ(multiply_scalar(cp({{CM(x), {1, 2}}}), 2.0), cp({{CM(x), {2, 4}}}));
    EXPECT_TRUE(scale(CM(x), 0.0).is_zero());
    EXPECT_EQ(scale(NM(A), Complex{0, 2}), cnp({{NM(A), {0, 2}}}));
}

TEST(Polynomial_Negation, NegatesEveryCoefficient) {
    EXPECT_EQ(negate(x), rp({{CM(x), -1.0}}));
    EXPECT_EQ(negate(NM(A)), rnp({{NM(A), -1.0}}));
    EXPECT_EQ(-cp({{CM(x), {1, -2}}}), cp({{CM(x), {-1, 2}}}));
    const RP p = *add_scalar(RP(x), 4.0);
    // Negating twice restores the polynomial, including the constant 4.
    EXPECT_EQ(-(-p), p);
}

TEST(Polynomial_Adjoint, ConjugatesCoefficientsAndResorts) {
    const auto a = nc('A', 1);
    const auto b = nc('B', 1);
    const CNP p = cnp({{word({a, b.adjoint()}), {1, 2}}});
    // The adjoint reverses the word, conjugates each operator and conjugates the coefficient, so A
    // B^† with 1+2i becomes B A^† with 1-2i.
    EXPECT_EQ(p.adjoint(), cnp({{word({b, a.adjoint()}), {1, -2}}}));
    // x and x^* trade places, so the map is re-sorted.
    const RP q = rp({{CM(x), 1.0}, {CM(x.adjoint()), 2.0}});
    EXPECT_EQ(q.adjoint(), rp({{CM(x), 2.0}, {CM(x.adjoint()), 1.0}}));
    EXPECT_EQ(q.adjoint().adjoint(), q);
}

TEST(Polynomial_Chop, RealTermsSurviveStrictlyAboveDelta) {
    const RP p = rp({{CM(x), 0.5}, {CM(y), 0.6}, {CM::identity(0), nan}});
    // A kept coefficient must exceed delta strictly, so 0.5 is dropped and 0.6 kept. NaN fails the
    // comparison and is dropped.
    EXPECT_EQ(p.chop(0.5), rp({{CM(y), 0.6}}));
    // A NaN delta makes every comparison false, so every term is removed.
    EXPECT_TRUE(p.chop(nan).is_zero());
    // The comparison is on magnitude, so -0.7 survives.
    EXPECT_EQ(rp({{CM(x), -0.7}}).chop(0.5), rp({{CM(x), -0.7}}));
}

TEST(Polynomial_Chop, ComplexPartsAreZeroedBeforeTheModulus) {
    const struct {
        Complex coefficient;
        bool kept;
        Complex result;
    } cases[] = {
        {{0.4, 0.7}, true, {0, 0.7}},
        {{0.4, 0.4}, false, {}},
        {{0.45, 0.45}, false, {}},  // modulus 0.636 > 0.5, but both parts go first
        {{0.6, -0.6}, true, {0.6, -0.6}},
        {{nan, 0.1}, false, {}},
    };
    for (const auto& c : cases) {
        const CP chopped = cp({{CM(x), c.coefficient}}).chop(0.5);
        if (c.kept) {
            // A part at or below delta is replaced by +0.0 before the modulus is checked, which
            // the sign check on the real part confirms.
            EXPECT_EQ(chopped, cp({{CM(x), c.result}})) << complex_text(c.coefficient);
            EXPECT_FALSE(std::signbit(chopped.terms()[0].coefficient.real()));
        } else {
            EXPECT_TRUE(chopped.is_zero()) << complex_text(c.coefficient);
        }
    }
}

TEST(Polynomial_Degree, IsTheLargestMonomialDegree) {
    // x·x·y has degree 3, the sum of its exponents.
    EXPECT_EQ(RP(*multiply(x, CM(*multiply(x, y)))).degree(), 3);
    EXPECT_EQ(rnp({{word({A, B, A}), 1.0}, {NM(A), 2.0}}).degree(), 3);
    // The zero polynomial reports degree 0.
    EXPECT_EQ(RP{}.degree(), 0);
}

TEST(Polynomial_MomentMatrixIds, GroupsByIndexAndFindsTheUniqueOne) {
    const RP p = add(x1, y);
    const auto groups = p.by_moment_matrix_id();
    ASSERT_EQ(groups.size(), 2u);
    // Groups are keyed by moment matrix index, each holding that index's terms as a polynomial.
    EXPECT_EQ(groups.at(0), RP(y));
    EXPECT_EQ(groups.at(1), RP(x1));
    EXPECT_TRUE(RP{}.by_moment_matrix_id().empty());
    // Mixed indices and the empty polynomial both give no unique index.
    EXPECT_EQ(p.get_unique_moment_matrix_id(), std::nullopt);
    EXPECT_EQ(RP{}.get_unique_moment_matrix_id(), std::nullopt);
    EXPECT_EQ(add(x3, CM(*multiply(x3, x3))).get_unique_moment_matrix_id(), std::optional<MomentMatrixId>(3));
}

TEST(Polynomial_FromTerms, AccumulatesInOrderKeepingAZeroFirstValue) {
    // y gets 1, then cancels to 0 and is removed, then returns as 2. x enters with 0.0 and is kept
    // because an absent key is inserted even when its value is zero.
    const RP p = RP::from_terms({{CM(y), 1.0}, {CM(x), 0.0}, {CM(y), -1.0}, {CM(y), 2.0}});
    EXPECT_EQ(p.terms(), (CoefficientMap<CM, Real>{{CM(x), 0.0}, {CM(y), 2.0}}));
    EXPECT_EQ(*p.coefficient_of(CM(y)), 2.0);
    // A monomial that is absent gives a null pointer, not a zero coefficient.
    EXPECT_EQ(p.coefficient_of(powers({{x, 2}})), nullptr);
}

}  // namespace
}  // namespace kalvorin
