// Polynomial text: signs, bodies and constants for the four polynomial kinds.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "polynomial/polynomial.hpp"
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

// Checks how real and complex, commutative and non-commutative polynomials render as text by
// comparing each text() result with an expected string. Each test builds polynomials with the
// shared poly helper and gathers the rendered strings into Case records. check then compares them
// one by one with EXPECT_EQ, so every mismatch in a list is reported, not just the first. The
// expectations fix how signs join terms, when a unit coefficient is dropped, when complex
// coefficients are parenthesised, and that an empty polynomial prints as 0.
const auto x0 = cv('x', 0);
const auto x1 = cv('x', 1);
const auto y0 = cv('y', 0);
const auto A0 = nc('A', 0);
const auto B0 = nc('B', 0);
// The constant monomial of index 0; in commutative text it prints as its bare coefficient, as in
// "2 + x_(0)".
const CM one = CM::identity(0);
// In non-commutative text the identity prints as I, so a coefficient of 2 gives "2 * I" and a
// coefficient of 1 gives "I" alone.
const NM I = NM::identity(0);

struct Case {
    std::string text;
    const char* expected;
};

void check(std::initializer_list<Case> cases) {
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// Coefficients 1 and -1 collapse to the monomial alone, 1e-5 prints in fixed notation as 0.00001,
// and NaN prints as NaN.
TEST(Polynomial_Text, RealCommutative) {
    check({
        {poly<CM, Real>({{one, 2.0}, {CM(x0), 1.0}}).text(), "2 + x_(0)"},
        {poly<CM, Real>({{one, -3.0}, {powers({{x0, 2}}), -1.0}, {CM(x1), 0.5}}).text(), "-3 - x_(0)^2 + 0.5 * x_(1)"},
        {poly<CM, Real>({{one, 1.0}}).text(), "1"},
        {poly<CM, Real>({{CM(x0), -2.0}}).text(), "-2 * x_(0)"},
        {poly<CM, Real>({{CM(x0), 1.5}, {CM(y0), 100.0}, {CM(x1), 1e-5}}).text(),
         "1.5 * x_(0) + 100 * y_(0) + 0.00001 * x_(1)"},
        {poly<CM, Real>({{CM(x0), std::numeric_limits<double>::quiet_NaN()}, {CM(y0), -1.0}}).text(),
         "NaN * x_(0) - y_(0)"},
        {RealCommutativePolynomial{}.text(), "0"},
    });
}

TEST(Polynomial_Text, RealNonCommutativeWritesTheIdentityAsI) {
    check({
        {poly<NM, Real>({{I, 1.0}, {NM(A0), 1.0}}).text(), "I + A(0)"},
        {poly<NM, Real>({{I, 2.0}, {word({A0, B0.adjoint()}), 1.0}}).text(), "2 * I + A(0)B(0)^\u2020"},
        {poly<NM, Real>({{NM(A0), -1.0}}).text(), "-A(0)"},
        {poly<NM, Real>({{I, -1.0}, {NM(B0), -0.25}}).text(), "-I - 0.25 * B(0)"},
        {RealNonCommutativePolynomial{}.text(), "0"},
    });
}

// A leading negative coefficient keeps a space after the minus ("- 2i"), unlike the real "-2". A
// coefficient with both parts nonzero is parenthesised when it multiplies a monomial, but not when
// it stands alone as the constant term.
TEST(Polynomial_Text, ComplexCommutative) {
    check({
        {poly<CM, Complex>({{one, {1, -1}}, {CM(x0), {0, 1}}}).text(), "1-1i + 1i * x_(0)"},
        {poly<CM, Complex>({{CM(x0), {0, -2}}}).text(), "- 2i * x_(0)"},
        {poly<CM, Complex>({{CM(x0), {-2, 0}}}).text(), "- 2 * x_(0)"},
        {poly<CM, Complex>({{CM(x0), {1, -2}}}).text(), "(1-2i) * x_(0)"},
        {poly<CM, Complex>({{CM(x0), {-1, 2}}}).text(), "(-1+2i) * x_(0)"},
        {poly<CM, Complex>({{CM(x0), {1, 0}}, {CM(y0), {-2, 0}}, {CM(x1), {0, -0.5}}}).text(),
         "x_(0) - 2 * y_(0) - 0.5i * x_(1)"},
        {poly<CM, Complex>({{one, {0, -3}}, {CM(x0), {1, 1}}}).text(), "- 3i + (1+1i) * x_(0)"},
        {poly<CM, Complex>({{one, {-4, 0}}}).text(), "- 4"},
        {ComplexCommutativePolynomial{}.text(), "0"},
    });
}

// A purely imaginary coefficient keeps its 1 ("1i * I"), while 1+0i drops to a bare "I".
TEST(Polynomial_Text, ComplexNonCommutative) {
    check({
        {poly<NM, Complex>({{I, {0, 1}}}).text(), "1i * I"},
        {poly<NM, Complex>({{I, {1, 0}}}).text(), "I"},
        {poly<NM, Complex>({{I, {2, 3}}, {NM(A0), {-1, 0}}}).text(), "(2+3i) * I - A(0)"},
        {ComplexNonCommutativePolynomial{}.text(), "0"},
    });
}

}  // namespace
}  // namespace kalvorin
