// Canonical lookup of a relaxation and the split of moment polynomials into real and imaginary parts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "relaxation/split.hpp"
#include "relaxation_test_support.hpp"

namespace kalvorin {
namespace {

using testing::nc;
using testing::word;
using NM = NonCommutativeMonomial;
// Commutativity tag for the relaxations split below.
constexpr auto NC = Commutativity::noncommutative;
using Part = std::vector<std::pair<NM, SplitValue>>;

// A and its adjoint share one non-real key with two numbers per value; H is self-adjoint, so its
// moments are real and take one number.
const auto A = nc('A', 0);
const auto Ad = nc('A', 0).adjoint();
const auto H = nc('H', 0, {.self_adjoint = true});

// Level-one relaxation over the given variables with greedy rewriting, without inequalities.
template <Coefficient C>
SdpRelaxation<NC, C> level_one(std::vector<NonCommutativeOperator> variables) {
    RelaxationProblem<NC, C> problem;
    problem.level = 1;
    problem.variables = std::move(variables);
    return *build_relaxation<NC, C>(std::move(problem), RewritingStrategy::Greedy);
}

// Splits p and records any failure with its message; on failure it returns empty parts so that the
// comparisons below still run.
template <Coefficient C>
SplitParts<NM> split_ok(const SdpRelaxation<NC, C>& r, const Polynomial<NM, C>& p) {
    auto parts = split_into_real_and_imaginary_parts(r, relaxation_engine(r), p);
    EXPECT_TRUE(parts) << (parts ? "" : parts.error().message);
    return parts ? *parts : SplitParts<NM>{};
}

// Shorthand for a polynomial with complex coefficients.
Polynomial<NM, Complex> cpoly(std::initializer_list<Term<NM, Complex>> terms) { return testing::poly<NM, Complex>(terms); }

// In these cases a coefficient a + bi on A adds (a, -b) to the real part and (b, a) to the
// imaginary part, and on A† adds (a, b) and (b, -a); so (1+2i) A gives (1, -2) and (2, 1), and in
// A + A† the imaginary numbers cancel.
TEST(Relaxation_Split, NonRealMomentThroughItsAdjoint) {
    const auto r = level_one<Complex>({A});
    struct Case {
        std::string name;
        Polynomial<NM, Complex> p;
        Part real;
        Part imaginary;
    };
    const std::vector<Case> cases{
        {"A†", cpoly({{word({Ad}), {1.0, 0.0}}}), {{word({A}), {1.0, 0.0}}}, {{word({A}), {0.0, -1.0}}}},
        {"A + A†", cpoly({{word({A}), {1.0, 0.0}}, {word({Ad}), {1.0, 0.0}}}), {{word({A}), {2.0, 0.0}}}, {}},
        {"i A - i A†", cpoly({{word({A}), {0.0, 1.0}}, {word({Ad}), {0.0, -1.0}}}), {{word({A}), {0.0, -2.0}}}, {}},
        {"(1+2i) A", cpoly({{word({A}), {1.0, 2.0}}}), {{word({A}), {1.0, -2.0}}}, {{word({A}), {2.0, 1.0}}}},
        {"zero", cpoly({}), {}, {}},
    };
    for (const auto& c : cases) {
        const auto parts = split_ok(r, c.p);
        EXPECT_EQ(parts.real_part, c.real) << c.name;
        EXPECT_EQ(parts.imaginary_part, c.imaginary) << c.name;
    }
    // A new entry keeps its numbers exactly: +1 gives second number -0.0.
    const auto direct = split_ok(r, cpoly({{word({A}), {1.0, 0.0}}}));
    ASSERT_EQ(direct.real_part.size(), 1u);
    // The second number of the real value of A is -0.0, not +0.0, so its sign bit is set.
    EXPECT_TRUE(std::signbit(*direct.real_part[0].second.second));
}

// On a real moment the second number is absent: a coefficient a + bi adds a to the real part and b
// to the imaginary part.
TEST(Relaxation_Split, ImaginaryCoefficientOnARealMomentIsKept) {
    const auto r = level_one<Complex>({H});
    // 2i on the real moment H: no real contribution, an imaginary one (2, none).
    const auto parts = split_ok(r, cpoly({{word({H}), {0.0, 2.0}}}));
    EXPECT_EQ(parts.real_part, Part{});
    EXPECT_EQ(parts.imaginary_part, (Part{{word({H}), {2.0, std::nullopt}}}));
    // (3 - i) H + (i) H H: both real moments.
    const auto mixed = split_ok(r, cpoly({{word({H}), {3.0, -1.0}}, {word({H, H}), {0.0, 1.0}}}));
    // 3 - i on H gives 3 to the real part and -1 to the imaginary part, while i on H H gives only
    // 1 to the imaginary part.
    EXPECT_EQ(mixed.real_part, (Part{{word({H}), {3.0, std::nullopt}}}));
    EXPECT_EQ(mixed.imaginary_part, (Part{{word({H}), {-1.0, std::nullopt}}, {word({H, H}), {1.0, std::nullopt}}}));
}

// In a real relaxation A† folds onto key A: 2 + 1 = 3. The 0 term on A A† does not appear, and
// there is no imaginary part.
TEST(Relaxation_Split, RealValuedRelaxationHasNoImaginaryPart) {
    const auto r = level_one<Real>({A});
    const auto parts = split_ok(r, testing::poly<NM, Real>({{word({Ad}), 2.0}, {word({A}), 1.0}, {word({Ad, A}), -1.0},
                                                          {word({A, Ad}), 0.0}}));
    EXPECT_EQ(parts.real_part, (Part{{word({A}), {3.0, std::nullopt}}, {word({Ad, A}), {-1.0, std::nullopt}}}));
    EXPECT_TRUE(parts.imaginary_part.empty());
}

TEST(Relaxation_Split, LookupFailures) {
    const auto r = level_one<Complex>({A});
    const auto engine = relaxation_engine(r);
    // B has id 3, and no moment matrix has that index, so the failure is reported as a user error
    // rather than an internal one.
    auto other_index = split_into_real_and_imaginary_parts(r, engine, cpoly({{word({nc('B', 0, {.id = 3})}), {1.0, 0.0}}}));
    ASSERT_FALSE(other_index);
    EXPECT_FALSE(other_index.error().internal);
    EXPECT_EQ(other_index.error().message,
              "Couldn't find the moment matrix identifier 3 associated to the monomial B(0) in the moment matrices.");
    auto absent = split_into_real_and_imaginary_parts(r, engine, cpoly({{word({A, A, A}), {1.0, 0.0}}}));
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message, "Couldn't find monomial A(0)A(0)A(0) or its adjoint in the moment matrix.");
    // The canonical lookup alone, as evaluation uses it.
    auto lookup = canonical_lookup(r, engine, word({Ad, Ad}));
    ASSERT_TRUE(lookup);
    EXPECT_EQ(*lookup, (CanonicalLookup<NM>{word({Ad, Ad}), false, false}));
}

}  // namespace
}  // namespace kalvorin
