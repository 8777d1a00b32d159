// set_relaxation: worked relaxations, agreement with the plain walk, messages, mends and log records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relaxation/builder.hpp"
#include "relaxation_test_support.hpp"

namespace kalvorin {
namespace {

using testing::captured_logs;
using testing::cv;
using testing::ExpectedEntry;
using testing::nc;
using testing::ones;
using testing::powers;
using testing::word;
using NM = NonCommutativeMonomial;
using CM = CommutativeMonomial;
// Tests build_relaxation, which turns a RelaxationProblem into an SdpRelaxation. The problem holds
// a level, variables, substitutions, an objective and constraints. The result holds, per moment
// matrix index, a generating set, a moment matrix, rewritten constraints and localising matrices.
// build_ok records a failed build as a test failure and returns an empty relaxation so the test
// can continue, while build_error returns the message or "<built>". Small worked cases check exact
// generating sets and matrix positions. A larger case compares against the plain reference walk,
// and the rest cover grouping by index, default normalisations, error messages and the log trace.
constexpr auto NC = Commutativity::noncommutative;
constexpr auto CO = Commutativity::commutative;

template <Commutativity K, Coefficient C>
using Problem = RelaxationProblem<K, C>;

template <Commutativity K, Coefficient C>
SdpRelaxation<K, C> build_ok(Problem<K, C> problem, RewritingStrategy strategy = RewritingStrategy::Greedy) {
    auto r = build_relaxation<K, C>(std::move(problem), strategy);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::move(*r) : SdpRelaxation<K, C>{};
}

template <Commutativity K, Coefficient C>
std::string build_error(Problem<K, C> problem) {
    auto r = build_relaxation<K, C>(std::move(problem), RewritingStrategy::Greedy);
    return r ? "<built>" : r.error();
}

template <Coefficient C>
Polynomial<NM, C> npoly(std::initializer_list<Term<NM, C>> terms) {
    return testing::poly<NM, C>(terms);
}

// A is a general operator with Ad its adjoint, H is self-adjoint, P is a projector and I0 is the
// identity of index 0.
const auto A = nc('A', 0);
const auto Ad = nc('A', 0).adjoint();
const auto H = nc('H', 0, {.self_adjoint = true});
const auto P = nc('P', 0, {.projector = true});
const auto I0 = NM::identity(0);

TEST(Relaxation_Builder, NonHermitianOperatorAtLevelOneRealValued) {
    Problem<NC, Real> problem;
    problem.level = 1;
    problem.variables = {A};
    const auto r = build_ok(std::move(problem));
    // At level 1 the set is the identity followed by each length-one word, and a non-hermitian A
    // contributes both A and A†. In the real case A and A† share one entry, covering (0,1) and
    // (0,2) and their mirrors, while A A and A† A† likewise merge under A† A†.
    EXPECT_EQ(r.generating_sets.at(0), (std::vector<NM>{I0, word({A}), word({Ad})}));
    // g_i† g_j over [I, A, A†]; every moment of a real-valued relaxation is real.
    testing::expect_matrix<NM, Real>(r.moment_matrices.at(0), 3,
                                     {
                                         {I0, ones<Real>({{0, 0}}), std::nullopt},
                                         {word({A}), ones<Real>({{0, 1}, {0, 2}, {1, 0}, {2, 0}}), std::nullopt},
                                         {word({A, Ad}), ones<Real>({{2, 2}}), std::nullopt},
                                         {word({Ad, A}), ones<Real>({{1, 1}}), std::nullopt},
                                         {word({Ad, Ad}), ones<Real>({{1, 2}, {2, 1}}), std::nullopt},
                                     });
}

// Here the third field of each expected entry lists where the entry's adjoint is placed. It stays
// empty for self-adjoint products such as A A† and A† A.
TEST(Relaxation_Builder, NonHermitianOperatorAtLevelOneComplexValued) {
    Problem<NC, Complex> problem;
    problem.level = 1;
    problem.variables = {A};
    const auto r = build_ok(std::move(problem));
    // A is met first at (0, 1); A† at (0, 2) lands in A's adjoint positions,
    // its mirror in A's positions. Self-adjoint products stay real.
    testing::expect_matrix<NM, Complex>(
        r.moment_matrices.at(0), 3,
        {
            {I0, ones<Complex>({{0, 0}}), std::nullopt},
            {word({A}), ones<Complex>({{0, 1}, {2, 0}}), ones<Complex>({{0, 2}, {1, 0}})},
            {word({A, Ad}), ones<Complex>({{2, 2}}), std::nullopt},
            {word({Ad, A}), ones<Complex>({{1, 1}}), std::nullopt},
            {word({Ad, Ad}), ones<Complex>({{1, 2}}), ones<Complex>({{2, 1}})},
        });
}

// A self-adjoint H adds one new word per level. The projector P adds nothing past length one
// because P·P rewrites to P, so level 2 still gives [I, P]. The moment matrix side always equals
// the generating set size.
TEST(Relaxation_Builder, HermitianAndProjectorGeneratingSets) {
    struct Case {
        NonCommutativeOperator variable;
        RelaxationLevel level;
        std::vector<NM> generating_set;
    };
    const std::vector<Case> cases{
        {H, 0, {I0}},
        {H, 1, {I0, word({H})}},
        {H, 2, {I0, word({H}), word({H, H})}},
        {P, 2, {I0, word({P})}},
    };
    for (const auto& c : cases) {
        Problem<NC, Real> problem;
        problem.level = c.level;
        problem.variables = {c.variable};
        const auto r = build_ok(std::move(problem));
        EXPECT_EQ(r.generating_sets.at(0), c.generating_set) << c.variable.text() << " level " << int{c.level};
        EXPECT_EQ(r.moment_matrices.at(0).size(), c.generating_set.size());
    }
    // A projector: P·P = P fills the whole non-identity block.
    Problem<NC, Real> problem;
    problem.level = 2;
    problem.variables = {P};
    const auto r = build_ok(std::move(problem));
    // With generating set [I, P], entries (0,1), (1,0) and (1,1) all reduce to P, leaving only
    // (0,0) for the identity.
    testing::expect_matrix<NM, Real>(r.moment_matrices.at(0), 2,
                                     {{I0, ones<Real>({{0, 0}}), std::nullopt},
                                      {word({P}), ones<Real>({{0, 1}, {1, 0}, {1, 1}}), std::nullopt}});
}

TEST(Relaxation_Builder, TwoCommutativeVariablesAtLevelTwo) {
    const auto x = cv('x', 0, {.self_adjoint = true});
    const auto y = cv('y', 0, {.self_adjoint = true});
    Problem<CO, Real> problem;
    problem.level = 2;
    // The repeated x adds no second entry to the generating set.
    problem.variables = {x, y, x};
    const auto r = build_ok(std::move(problem));
    const CM one = CM::identity(0);
    const CM X = powers({{x, 1}}), Y = powers({{y, 1}});
    const CM XY = powers({{x, 1}, {y, 1}}), XX = powers({{x, 2}}), YY = powers({{y, 2}});
    // x·y enters once; the level block is in monomial order (x y < x^2 < y^2).
    EXPECT_EQ(r.generating_sets.at(0), (std::vector<CM>{one, X, Y, XY, XX, YY}));
    const auto& m = r.moment_matrices.at(0);
    // The generating set 1, x, y, xy, x^2, y^2 gives a 6×6 matrix, and its products have degree at
    // most 4; there are 1+2+3+4+5 = 15 such monomials.
    EXPECT_EQ(m.size(), 6u);
    EXPECT_EQ(m.entry_count(), 15u);  // the monomials of degree at most 4 in x, y
    ASSERT_TRUE(m.find(XY));
    // xy appears as 1·xy at (0,3), as x·y at (1,2) and at their mirrors, with positions indexed
    // 0..5 in the generating set order.
    EXPECT_EQ(testing::table_of(m.entry(*m.find(XY)).positions), ones<Real>({{0, 3}, {1, 2}, {2, 1}, {3, 0}}));
    ASSERT_TRUE(m.find(XX));
    // x^2 appears as 1·x^2 at (0,4), as x·x at (1,1) and at the mirror (4,0).
    EXPECT_EQ(testing::table_of(m.entry(*m.find(XX)).positions), ones<Real>({{0, 4}, {1, 1}, {4, 0}}));
    ASSERT_TRUE(m.find(powers({{x, 2}, {y, 2}})));
    // x^2 y^2 arises as xy·xy at (3,3) and as x^2·y^2 at (4,5) and (5,4).
    EXPECT_EQ(testing::table_of(m.entry(*m.find(powers({{x, 2}, {y, 2}}))).positions),
              ones<Real>({{3, 3}, {4, 5}, {5, 4}}));
}

// The fast walk against the plain one, on rule sets that rewrite a lot.
TEST(Relaxation_Builder, MatchesThePlainWalk) {
    const auto B = nc('B', 0);
    std::vector<NonCommutativeOperator> a, b;
    // Three projectors per party, all on index 0.
    for (OperatorIndex i = 0; i < 3; ++i) {
        a.push_back(nc('A', i, {.projector = true}));
        b.push_back(nc('B', i, {.projector = true}));
    }
    // Every B_j A_i rewrites to A_i B_j, so no normal form has a B directly before an A.
    SubstitutionMap<NC> commuting;
    for (auto bj : b) {
        for (auto ai : a) commuting.emplace(word({bj, ai}), word({ai, bj}));
    }
    std::vector<NonCommutativeOperator> groups = a;
    groups.insert(groups.end(), b.begin(), b.end());
    const SubstitutionMap<NC> unitary{{word({Ad, A}), I0}, {word({B, A}), word({A, B})}, {word({A, A, A}), word({Ad})}};

    // Builds one relaxation for a given coefficient type and strategy, then requires its
    // generating set and moment matrix to match the plain reference computed from the same rules.
    // The ASSERT returns from the lambda on a differing set, so the matrix comparison never runs
    // on mismatched sets.
    auto check_nc = [&]<Coefficient C>(std::vector<NonCommutativeOperator> variables, SubstitutionMap<NC> rules,
                                        RelaxationLevel level, RewritingStrategy strategy) {
        Problem<NC, C> problem;
        problem.level = level;
        problem.variables = variables;
        problem.substitutions = rules;
        const auto r = build_ok<NC, C>(std::move(problem), strategy);
        const auto expected_set = testing::plain_generating_set<NC>(variables, 0, level, rules, strategy);
        ASSERT_EQ(r.generating_sets.at(0), expected_set);
        testing::expect_same_as_plain<NC, C>(r.moment_matrices.at(0),
                                             testing::plain_moment_matrix<NC, C>(expected_set, rules, strategy));
    };
    for (RelaxationLevel level : {1, 2, 3}) {
        // The explicit .operator()<Real> is required because C appears only in the lambda body and
        // cannot be deduced from the arguments.
        check_nc.operator()<Real>(groups, commuting, level, RewritingStrategy::Greedy);
        check_nc.operator()<Complex>(groups, commuting, level, RewritingStrategy::Greedy);
    }
    for (RelaxationLevel level : {1, 2, 3}) {
        check_nc.operator()<Real>({A, B}, unitary, level, RewritingStrategy::Greedy);
        check_nc.operator()<Complex>({A, B}, unitary, level, RewritingStrategy::Greedy);
        // The complex unitary case also runs with RewritingStrategy::None, so the fast walk is
        // compared under that strategy as well.
        check_nc.operator()<Complex>({A, B}, unitary, level, RewritingStrategy::None);
    }

    // Commutative: a complex variable with x x* -> 1 and a real one.
    const auto x = cv('x', 0);
    const auto y = cv('y', 0, {.self_adjoint = true});
    // x times its adjoint rewrites to the identity, while the self-adjoint y has no rule.
    const SubstitutionMap<CO> rules{{powers({{x, 1}, {x.adjoint(), 1}}), CM::identity(0)}};
    for (RelaxationLevel level : {1, 2, 3}) {
        Problem<CO, Complex> problem;
        problem.level = level;
        problem.variables = {x, y};
        problem.substitutions = rules;
        const auto r = build_ok(std::move(problem));
        const auto expected_set =
            testing::plain_generating_set<CO>({x, y}, 0, level, rules, RewritingStrategy::Greedy);
        ASSERT_EQ(r.generating_sets.at(0), expected_set);
        testing::expect_same_as_plain<CO, Complex>(
            r.moment_matrices.at(0),
            testing::plain_moment_matrix<CO, Complex>(expected_set, rules, RewritingStrategy::Greedy));
    }
}

// X1 lives on index 1 and H on index 0, so each index gets its own generating set and matrix. The
// user's moment equality comes first, followed by one default normalisation per index, in index
// order, each setting the identity's moment to 1.
TEST(Relaxation_Builder, TwoIndicesGetTwoMatricesAndDefaultNormalisationsInIndexOrder) {
    const auto X1 = nc('X', 0, {.self_adjoint = true, .id = 1});
    Problem<NC, Real> problem;
    problem.level = 1;
    problem.variables = {X1, H};
    problem.moment_equalities = {{npoly<Real>({{word({H}), 1.0}}), 0.25}};
    const auto r = build_ok(std::move(problem));
    ASSERT_EQ(r.moment_matrices.size(), 2u);
    EXPECT_EQ(r.generating_sets.at(0), (std::vector<NM>{I0, word({H})}));
    EXPECT_EQ(r.generating_sets.at(1), (std::vector<NM>{NM::identity(1), word({X1})}));
    EXPECT_EQ(r.localising_moment_matrices_equalities.size(), 2u);
    // Index 1 has no operator equalities, yet it still gets an empty slot in the localising list.
    EXPECT_TRUE(r.localising_moment_matrices_equalities.at(1).empty());
    EXPECT_TRUE(r.equalities.empty());
    ASSERT_EQ(r.moment_equalities.size(), 3u);
    EXPECT_EQ(r.moment_equalities[0].second, 0.25);
    EXPECT_EQ(r.moment_equalities[1].first, npoly<Real>({{I0, 1.0}}));
    EXPECT_EQ(r.moment_equalities[1].second, 1.0);
    EXPECT_EQ(r.moment_equalities[2].first, npoly<Real>({{NM::identity(1), 1.0}}));
}

// The supplied normalisation of I0 at 0.5 takes the place of index 0's default, after the user
// moment equality. Index 1 still receives its default of 1.
TEST(Relaxation_Builder, ANormalisationSuppressesOnlyItsOwnDefault) {
    const auto X1 = nc('X', 0, {.self_adjoint = true, .id = 1});
    Problem<NC, Complex> problem;
    problem.level = 1;
    problem.variables = {H, X1};
    problem.moment_equalities = {{npoly<Complex>({{word({H}), {1.0, 0.0}}}), {0.5, 0.0}}};
    problem.normalisation_equalities = {{npoly<Complex>({{I0, {1.0, 0.0}}}), {0.5, 0.0}}};
    problem.moment_inequalities = {{npoly<Complex>({{word({H}), {2.0, 0.0}}}), -1.0}};
    const auto r = build_ok(std::move(problem));
    ASSERT_EQ(r.moment_equalities.size(), 3u);
    EXPECT_EQ(r.moment_equalities[0].first, npoly<Complex>({{word({H}), {1.0, 0.0}}}));
    EXPECT_EQ(r.moment_equalities[1].first, npoly<Complex>({{I0, {1.0, 0.0}}}));
    EXPECT_EQ(r.moment_equalities[1].second, Complex(0.5, 0.0));
    EXPECT_EQ(r.moment_equalities[2].first, npoly<Complex>({{NM::identity(1), {1.0, 0.0}}}));
    EXPECT_EQ(r.moment_equalities[2].second, Complex(1.0, 0.0));
    ASSERT_EQ(r.moment_inequalities.size(), 1u);
    EXPECT_EQ(r.moment_inequalities[0].second, -1.0);
}

TEST(Relaxation_Builder, ConstraintsAndObjectiveAreRewrittenAndGrouped) {
    const auto X1 = nc('X', 0, {.self_adjoint = true, .id = 1});
    Problem<NC, Real> problem;
    problem.level = 1;
    problem.variables = {H, X1};
    problem.substitutions = {{word({H, H}), I0}};
    problem.objective = npoly<Real>({{word({H, H}), 2.0}, {word({H}), 1.0}});
    problem.operator_inequalities = {npoly<Real>({{word({H, H}), 1.0}, {word({H}), -1.0}}),
                                     npoly<Real>({{word({X1}), 1.0}})};
    problem.moment_inequalities = {{npoly<Real>({{word({H, H}), 1.0}}), 0.0}};
    const auto r = build_ok(std::move(problem));
    EXPECT_EQ(r.objective, npoly<Real>({{I0, 2.0}, {word({H}), 1.0}}));
    EXPECT_EQ(r.inequalities.at(0), (std::vector<Polynomial<NM, Real>>{npoly<Real>({{I0, 1.0}, {word({H}), -1.0}})}));
    EXPECT_EQ(r.inequalities.at(1).size(), 1u);
    EXPECT_EQ(r.moment_inequalities[0].first, npoly<Real>({{I0, 1.0}}));
    EXPECT_EQ(r.localising_moment_matrices_inequalities.at(0).size(), 1u);
    EXPECT_EQ(r.localising_moment_matrices_inequalities.at(1).size(), 1u);
    EXPECT_EQ(r.substitutions.size(), 1u);
}

TEST(Relaxation_Builder, FailureMessages) {
    const auto X1 = nc('X', 0, {.self_adjoint = true, .id = 1});
    const auto X2 = nc('X', 0, {.self_adjoint = true, .id = 2});
    // mixed spans indices 0 and 1, while on_two uses index 2, which no variable creates.
    const auto mixed = npoly<Real>({{word({H}), 1.0}, {word({X1}), 1.0}});
    const auto on_two = npoly<Real>({{word({X2}), 1.0}});
    struct Case {
        std::string name;
        Problem<NC, Real> problem;
        std::string message;
    };
    // Every case starts from H on index 0 and X1 on index 1 at level 1, so index 2 never has a
    // moment matrix.
    auto base = [&] {
        Problem<NC, Real> p;
        p.level = 1;
        p.variables = {H, X1};
        return p;
    };
    std::vector<Case> cases;
    {
        auto p = base();
        p.operator_equalities = {mixed};
        cases.push_back({"equality without a unique index", p,
                         "The polynomial at index 0 in the operator equality constraints isn't defined using a unique "
                         "moment matrix identifier."});
    }
    {
        auto p = base();
        p.operator_equalities = {npoly<Real>({{word({H}), 1.0}}), on_two};
        cases.push_back({"equality on an index without variables", p,
                         "The polynomial at index 1 in the operator equality constraints is defined using the moment "
                         "matrix identifier 2 which isn't associated with a moment matrix."});
    }
    {
        auto p = base();
        // The empty polynomial has no index at all and is reported with the same message as a
        // mixed one.
        p.operator_inequalities = {Polynomial<NM, Real>{}};
        cases.push_back({"zero inequality", p,
                         "The polynomial at index 0 in the operator inequality constraints isn't defined using a "
                         "unique moment matrix identifier."});
    }
    {
        auto p = base();
        p.operator_inequalities = {on_two};
        cases.push_back({"inequality on an index without variables", p,
                         "The polynomial at index 0 in the operator inequality constraints is defined using the "
                         "moment matrix identifier 2 which isn't associated with a moment matrix."});
    }
    {
        auto p = base();
        p.variables = {A};
        // The difference of A - A† with its adjoint A† - A is 2A - 2A†, which is the text the
        // message prints.
        p.objective = npoly<Real>({{word({A}), 1.0}, {word({Ad}), -1.0}});
        cases.push_back({"objective not hermitian", p,
                         "The objective polynomial must be hermitian but its difference with its adjoint is "
                         "2 * A(0) - 2 * A(0)^\u2020."});
    }
    {
        auto p = base();
        // Rewriting H into X1, which sits on index 1, fails in the monomial product, and the build
        // returns that product's message unchanged.
        p.substitutions = {{word({H}), word({X1})}};
        cases.push_back({"rewrite failure", p, "Cannot multiply monomials from different moment matrix indices: 0 and 1"});
    }
    // Mends: degrees the localising level cannot take are refused, naming the list.
    {
        auto p = base();
        p.operator_inequalities = {npoly<Real>({{word({H, H, H}), 1.0}})};
        cases.push_back({"inequality degree above twice the level", p,
                         "The polynomial at index 0 in the operator inequality constraints has degree 3, which exceeds "
                         "twice the relaxation level 1."});
    }
    {
        auto p = base();
        p.level = 0;
        // At level 0 only degree 0 fits. The constant at position 0 passes, so the message names
        // position 1.
        p.operator_equalities = {npoly<Real>({{I0, 1.0}}), npoly<Real>({{word({H}), 1.0}})};
        cases.push_back({"equality degree above twice the level", p,
                         "The polynomial at index 1 in the operator equality constraints has degree 1, which exceeds "
                         "twice the relaxation level 0."});
    }
    {
        auto p = base();
        p.variables = {P};
        // 2·128 = 256 exceeds 255, so the level is refused once an operator constraint is present,
        // even though P has degree 1.
        p.level = 128;
        p.operator_equalities = {npoly<Real>({{word({P}), 1.0}})};
        cases.push_back({"level whose double does not fit", p,
                         "The relaxation level 128 is too large for operator constraints: twice the level must not "
                         "exceed 255."});
    }
    // Each problem is moved into the build, so the cases cannot be reused after this loop.
    for (auto& c : cases) EXPECT_EQ(build_error(std::move(c.problem)), c.message) << c.name;

    // Without operator constraints a large level is fine.
    Problem<NC, Real> large;
    // Without operator constraints the 255 bound does not apply, and P·P = P keeps the set at [I,
    // P] even at level 200.
    large.level = 200;
    large.variables = {P};
    EXPECT_EQ(build_ok(std::move(large)).generating_sets.at(0).size(), 2u);
}

TEST(Relaxation_Builder, HermitianObjectivePasses) {
    Problem<NC, Complex> problem;
    problem.level = 1;
    problem.variables = {A};
    // The coefficients 1+2i and 1-2i are conjugates on A and A†, so the objective equals its
    // adjoint and both terms remain.
    problem.objective = npoly<Complex>({{word({A}), {1.0, 2.0}}, {word({Ad}), {1.0, -2.0}}});
    EXPECT_EQ(build_ok(std::move(problem)).objective.size(), 2u);
}

TEST(Relaxation_Builder, LogRecords) {
    // Clearing first leaves only this build's records, which are then filtered to the relaxation
    // target.
    auto& logs = captured_logs();
    logs.clear();
    const auto B = nc('B', 0, {.self_adjoint = true});
    Problem<NC, Real> problem;
    problem.level = 1;
    problem.variables = {A, B};
    problem.operator_equalities = {npoly<Real>({{word({B}), 1.0}})};
    build_ok(std::move(problem));
    std::vector<std::string> mine;
    for (const auto& record : logs.records) {
        if (record.target != "kalvorin::relaxations::sdp_relaxation") continue;
        // Levels other than trace, debug and info show as "?", so an unexpected level makes the
        // comparison fail.
        const char* level = record.level == log::Level::trace ? "trace"
                            : record.level == log::Level::debug ? "debug"
                                                                : (record.level == log::Level::info ? "info" : "?");
        // Localising matrix trace lines are checked in their own tests.
        if (record.message.find("localizing matrix.") != std::string::npos) continue;
        mine.push_back(std::string(level) + ": " + record.message);
    }
    // The order follows the build's steps: variable registration, constraint partitioning, default
    // normalisation, objective checks, and then a new/rewritten/added triple for each length-one
    // word A, A† and B. Reordering those steps changes this list.
    const std::vector<std::string> expected{
        "trace: Creating moment matrix with identifier 0 and adding A(0) and its adjoint A(0)^\u2020 to the variables set.",
        "trace: Adding B(0) to the variables set.",
        "trace: Adding the adjoint B(0) to the variable set.",
        "debug: Partitioning operator equalities constraints.",
        "debug: Partitioning operator inequalities constraints.",
        "debug: Setting default normalization constraint for the moment matrix at index 0.",
        "debug: Rewriting objective.",
        "debug: Checking if objective is hermitian.",
        "debug: Generating indexing set for moment matrix identifier 0.",
        "debug: Generating monomials of length 1.",
        "trace: New monomial: A(0).",
        "trace: Rewritten monomial: A(0).",
        "trace: Adding the rewritten monomial to the indexing set at level 1.",
        "trace: New monomial: A(0)^\u2020.",
        "trace: Rewritten monomial: A(0)^\u2020.",
        "trace: Adding the rewritten monomial to the indexing set at level 1.",
        "trace: New monomial: B(0).",
        "trace: Rewritten monomial: B(0).",
        "trace: Adding the rewritten monomial to the indexing set at level 1.",
        "debug: Computing localizing matrices for equality constraints.",
        "debug: Computing localizing matrices for inequality constraints.",
        "info: Finished setting relaxation.",
    };
    EXPECT_EQ(mine, expected);
}

}  // namespace
}  // namespace kalvorin
