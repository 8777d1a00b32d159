// Constraints: differences, (polynomial, scalar) pairs, promotion and text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "relaxation/constraint.hpp"
#include "test_support.hpp"

namespace kalvorin {
namespace {

using testing::captured_logs;
using testing::cv;
using testing::nc;
using testing::poly;
using CM = CommutativeMonomial;
using NM = NonCommutativeMonomial;
using RP = RealCommutativePolynomial;
using CP = ComplexCommutativePolynomial;
using RC = Constraint<CM, Real>;
using CC = Constraint<CM, Complex>;

// Tests constraints whose two sides are each a commutative polynomial or a scalar.
// into_polynomial_diff turns a constraint into lhs minus rhs, and into_poly_scalar_tuple rewrites
// it as a polynomial compared against a scalar. to_complex lifts a real constraint to complex
// coefficients, and text prints it. Failures come back through Result, and error_of turns them
// into their message so tests can compare the exact wording.
const auto x = cv('x', 0);
const auto y = cv('y', 0);
// w1 sits at moment matrix index 1 while x and y use 0, so any sum that includes it has mixed
// indices.
const auto w1 = cv('w', 0, {.id = 1});

RP rp(std::initializer_list<Term<CM, Real>> terms) { return poly<CM, Real>(terms); }

template <class T>
std::string error_of(const Result<T>& r) {
    // A success reads as a fixed marker, so an unexpected success shows up as a string mismatch.
    return r ? std::string("<no error>") : r.error();
}

TEST(Relaxation_Constraint, DifferenceOfTheTwoSides) {
    EXPECT_EQ(*into_polynomial_diff(RC{RP(x), 1.0, ConstraintKind::equality}),
              rp({{CM::identity(0), -1.0}, {CM(x), 1.0}}));
    // A scalar on the left gives 2 - x: the constant lands on the identity at index 0 and x gets
    // -1.
    EXPECT_EQ(*into_polynomial_diff(RC{2.0, RP(x), ConstraintKind::inequality}),
              rp({{CM::identity(0), 2.0}, {CM(x), -1.0}}));
    EXPECT_EQ(*into_polynomial_diff(RC{RP(x), RP(y), ConstraintKind::inequality}), subtract(x, y));
    EXPECT_EQ(*into_polynomial_diff(RC{RP(x), RP(x), ConstraintKind::equality}), RP{});
    EXPECT_EQ(*into_polynomial_diff(RC{RP(x), 0.0, ConstraintKind::equality}), RP(x));
    // With two scalar sides there is no polynomial to form, so the difference is refused.
    EXPECT_EQ(error_of(into_polynomial_diff(RC{1.0, 2.0, ConstraintKind::equality})),
              "Both sides of an operator constraint cannot be scalars.");
    // The scalar addition can fail for a side that mixes indices.
    EXPECT_EQ(error_of(into_polynomial_diff(RC{add(x, w1), 1.0, ConstraintKind::equality})),
              "Adding a scalar to a polynomial with monomials having different moment matrix indices is ambiguous. \n"
              "                Use the dedicated identity operator instead.");
}

TEST(Relaxation_Constraint, ZeroPolynomialSideWarnsThroughTheScalarAddition) {
    auto& logs = captured_logs();
    logs.clear();
    // RP{} - 3 is formed by adding -3 to the zero polynomial, which is why the warning names -3
    // rather than 3.
    EXPECT_EQ(*into_polynomial_diff(RC{RP{}, 3.0, ConstraintKind::equality}), rp({{CM::identity(0), -3.0}}));
    ASSERT_EQ(logs.records.size(), 1u);
    EXPECT_EQ(logs.records[0].message, "-3 was added to a zero polynomial, its moment matrix index has been set to 0.");
}

TEST(Relaxation_Constraint, PolynomialScalarPairsReadPolynomialAgainstScalar) {
    const auto pair_of = [](RC c) { return *into_poly_scalar_tuple(std::move(c)); };
    const auto [p1, s1] = pair_of(RC{RP(x), 0.5, ConstraintKind::inequality});
    EXPECT_EQ(p1, RP(x));
    EXPECT_EQ(s1, 0.5);
    // For an inequality with the scalar on the left, 0.5 >= x is rewritten as -x >= -0.5, negating
    // both outputs so the direction still holds.
    const auto [p2, s2] = pair_of(RC{0.5, RP(x), ConstraintKind::inequality});
    EXPECT_EQ(p2, rp({{CM(x), -1.0}}));
    EXPECT_EQ(s2, -0.5);
    // An equality with the scalar on the left just swaps sides, since 2 == x and x == 2 state the
    // same relation.
    const auto [p3, s3] = pair_of(RC{2.0, RP(x), ConstraintKind::equality});
    EXPECT_EQ(p3, RP(x));
    EXPECT_EQ(s3, 2.0);
    EXPECT_EQ(error_of(into_poly_scalar_tuple(RC{1.0, 1.0, ConstraintKind::equality})),
              "Cannot convert this constraint to a (polynomial, scalar) form as both sides are scalars.");
    EXPECT_EQ(error_of(into_poly_scalar_tuple(RC{RP(x), RP(y), ConstraintKind::inequality})),
              "Cannot convert this constraint to a (polynomial, scalar) form as both sides are polynomials.");
    // Complex scalars negate both parts.
    const auto complex_pair = *into_poly_scalar_tuple(CC{Complex{1, 2}, to_complex(RP(x)), ConstraintKind::inequality});
    // The complex scalar 1+2i on the left of an inequality is negated in both parts, giving -1-2i.
    EXPECT_EQ(complex_pair.second, (Complex{-1, -2}));
}

TEST(Relaxation_Constraint, RealConstraintsPromoteToComplex) {
    const CC promoted = to_complex(RC{RP(x), 1.5, ConstraintKind::inequality});
    EXPECT_EQ(std::get<CP>(promoted.lhs), to_complex(RP(x)));
    EXPECT_EQ(std::get<CP>(promoted.lhs).terms()[0].coefficient, (Complex{1, 0}));
    EXPECT_EQ(std::get<Complex>(promoted.rhs), (Complex{1.5, 0}));
    // Promotion fills the imaginary part with +0.0. This is checked through the sign bit because
    // == cannot tell it from -0.0.
    EXPECT_FALSE(std::signbit(std::get<Complex>(promoted.rhs).imag()));
    EXPECT_EQ(promoted.kind, ConstraintKind::inequality);
}

TEST(Relaxation_Constraint, TextShowsBothSidesAndTheRelation) {
    // Text keeps the sides in their written order and shows >= for an inequality and == for an
    // equality. Scalars print in the number_text and complex_text forms.
    EXPECT_EQ((RC{1.0, RP(x), ConstraintKind::inequality}.text()), "Constraint(1 >= x_(0))");
    EXPECT_EQ((RC{RP(x), 0.25, ConstraintKind::equality}.text()), "Constraint(x_(0) == 0.25)");
    EXPECT_EQ((CC{Complex{1, -2}, to_complex(RP(x)), ConstraintKind::equality}.text()),
              "Constraint(1-2i == x_(0))");
    EXPECT_EQ((CC{to_complex(RP(x)), Complex{3, 0}, ConstraintKind::equality}.text()), "Constraint(x_(0) == 3+0i)");
    using NC = Constraint<NM, Real>;
    EXPECT_EQ((NC{RealNonCommutativePolynomial(nc('A', 0)), -1.0, ConstraintKind::inequality}.text()),
              "Constraint(A(0) >= -1)");
}

}  // namespace
}  // namespace kalvorin
