// Localising matrices: constants, collapsed levels, adjoint terms, imaginary coefficients, failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relaxation/builder.hpp"
#include "relaxation/localising.hpp"
#include "relaxation_test_support.hpp"

namespace kalvorin {
namespace {

using testing::nc;
using testing::PositionTable;
using testing::word;
using NM = NonCommutativeMonomial;
// Commutativity tag passed to every template in this file, so each relaxation and lookup below is
// over noncommutative words.
constexpr auto NC = Commutativity::noncommutative;

// A is not self-adjoint, so A and its adjoint Ad are distinct operators whose moments fold into
// one canonical entry.
const auto A = nc('A', 0);
const auto Ad = nc('A', 0).adjoint();
// H is self-adjoint, so every word in H alone is its own adjoint and its moment is real.
const auto H = nc('H', 0, {.self_adjoint = true});
// Identity word of moment matrix index 0, the index every relaxation below is built at.
const auto I0 = NM::identity(0);

// Builds a relaxation at the given level with the inequalities as operator inequalities, rewriting
// greedily; a failed build is reported with its error text through EXPECT_TRUE.
template <Coefficient C>
SdpRelaxation<NC, C> build(std::vector<NonCommutativeOperator> variables, RelaxationLevel level,
                           std::vector<Polynomial<NM, C>> inequalities) {
    RelaxationProblem<NC, C> problem;
    problem.level = level;
    problem.variables = std::move(variables);
    problem.operator_inequalities = std::move(inequalities);
    auto r = build_relaxation<NC, C>(std::move(problem), RewritingStrategy::Greedy);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return std::move(*r);
}

TEST(Relaxation_Localising, ConstantKeepsTheMomentMatrixShapeWithTheConstantForOne) {
    const auto r = build<Real>({H}, 1, {testing::poly<NM, Real>({{I0, 2.0}})});
    const auto& l = r.localising_moment_matrices_inequalities.at(0).at(0);
    const auto& m = r.moment_matrices.at(0);
    // A degree-zero polynomial takes nothing off the level, so the localising matrix has as many
    // rows as the moment matrix.
    ASSERT_EQ(l.size(), m.size());
    testing::expect_matrix<NM, Real>(l, 2,
                                     {
                                         {I0, {{{0, 0}, 2.0}}, std::nullopt},
                                         {word({H}), {{{0, 1}, 2.0}, {{1, 0}, 2.0}}, std::nullopt},
                                         {word({H, H}), {{{1, 1}, 2.0}}, std::nullopt},
                                     });
}

TEST(Relaxation_Localising, DegreeTwoAtLevelOneIsOneByOne) {
    auto& logs = testing::captured_logs();
    // The captured logs are shared, so they are cleared to keep only the messages of this build.
    logs.clear();
    const auto r = build<Real>({H}, 1, {testing::poly<NM, Real>({{word({H, H}), 1.0}, {I0, -3.0}})});
    const auto& l = r.localising_moment_matrices_inequalities.at(0).at(0);
    testing::expect_matrix<NM, Real>(l, 1,
                                     {
                                         {I0, {{{0, 0}, -3.0}}, std::nullopt},
                                         {word({H, H}), {{{0, 0}, 1.0}}, std::nullopt},
                                     });
    // Only the localising messages are kept: one for the rewrite of I_0 * p * I_0 and one for the
    // rewritten polynomial that is added.
    std::vector<std::string> lines;
    for (const auto& record : logs.records) {
        if (record.message.find("localizing matrix") != std::string::npos) lines.push_back(record.message);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Rewriting I_0 * -3 * I + H(0)H(0) * I_0, before inserting it to the localizing matrix.",
                         "Adding the rewritten polynomial -3 * I + H(0)H(0) to the localizing matrix.",
                     }));
}

// In the 1 by 1 matrix the A term fills the own positions of key A at (0, 0), and the Ad term
// folds onto the same key through its adjoint positions, also at (0, 0).
TEST(Relaxation_Localising, AdjointTermLandsInTheAdjointPositions) {
    const auto r = build<Complex>({A}, 1, {testing::poly<NM, Complex>({{word({A}), {1.0, 0.0}}, {word({Ad}), {1.0, 0.0}}})});
    const auto& l = r.localising_moment_matrices_inequalities.at(0).at(0);
    testing::expect_matrix<NM, Complex>(l, 1,
                                        {{word({A}), {{{0, 0}, {1.0, 0.0}}}, PositionTable<Complex>{{{0, 0}, {1.0, 0.0}}}}});
}

TEST(Relaxation_Localising, ImaginaryCoefficientOnARealMomentMirrorsConjugated) {
    const auto r = build<Complex>({H}, 1, {testing::poly<NM, Complex>({{I0, {0.0, 2.0}}})});
    const auto& l = r.localising_moment_matrices_inequalities.at(0).at(0);
    testing::expect_matrix<NM, Complex>(l, 2,
                                        {
                                            {I0, {{{0, 0}, {0.0, 2.0}}}, std::nullopt},
                                            {word({H}), {{{0, 1}, {0.0, 2.0}}, {{1, 0}, {0.0, -2.0}}}, std::nullopt},
                                            {word({H, H}), {{{1, 1}, {0.0, 2.0}}}, std::nullopt},
                                        });
}

TEST(Relaxation_Localising, TermsOnOneCanonicalMonomialAddUp) {
    // A A is the adjoint of the canonical A† A†, a real moment here: both
    // terms land in its positions at (0, 0), in term order.
    const auto r = build<Real>({A}, 1, {testing::poly<NM, Real>({{word({A, A}), 0.5}, {word({Ad, Ad}), 0.25}})});
    // 0.5 + 0.25 = 0.75 at (0, 0), keyed by the canonical Ad Ad rather than A A.
    testing::expect_matrix<NM, Real>(r.localising_moment_matrices_inequalities.at(0).at(0), 1,
                                     {{word({Ad, Ad}), {{{0, 0}, 0.75}}, std::nullopt}});
}

TEST(Relaxation_Localising, ATermOutsideTheMomentMatrixFails) {
    // Built with no inequalities only to obtain the level-one moment matrix, whose longest key is
    // H H.
    const auto r = build<Real>({H}, 1, {});
    const std::vector<std::vector<NM>> level_sets{{I0}, {word({H})}};
    const RewriteEngine<NC> engine;
    // H H H is longer than every key of the level-one moment matrix, so the lookup fails and the
    // error names the word.
    auto l = get_localising_moment_matrix<NC, Real>(testing::poly<NM, Real>({{word({H, H, H}), 1.0}}), 0, level_sets,
                                                    r.moment_matrices.at(0), engine);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), "Couldn't find the monomial H(0)H(0)H(0) in the moment matrix index.");
}

}  // namespace
}  // namespace kalvorin
