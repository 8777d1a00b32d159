// General rules: the general loop's results, and the automaton's fast path agreeing with it bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "relaxation/rewrite_engine.hpp"
#include "test_support.hpp"

namespace kalvorin {
namespace {

using testing::nc;
using testing::word;
using NM = NonCommutativeMonomial;
using NcRules = RuleMap<Commutativity::noncommutative>;
using NcEngine = RewriteEngine<Commutativity::noncommutative>;
using Rhs = RuleRightSide<Commutativity::noncommutative>;

// Compares two ways of rewriting non-commutative monomials under rules whose right sides are
// polynomials with complex coefficients. One is the GeneralRuleSet loop, the other is
// rewrite_terms on a RewriteEngine built with the Greedy strategy, and both must return the same
// terms. rhs packs (monomial, coefficient) pairs into a right side, where an empty list means the
// left side rewrites to zero. text flattens a Result into a string, giving "zero" for no terms and
// "error ..." for a failure, so results compare as strings. Worked rules, a set that keeps growing
// and random sets compared bit for bit are all covered.
Rhs rhs(std::initializer_list<std::pair<NM, Complex>> terms) {
    std::vector<Term<NM, Complex>> out;
    for (const auto& [m, c] : terms) out.push_back({m, c});
    return Rhs::from_terms(std::move(out));
}

std::string text(const Result<RewrittenTerms<Commutativity::noncommutative>>& r) {
    if (!r) return "error " + r.error();
    std::string out;
    for (const auto& [m, c] : *r) out += "(" + m.text() + ", " + scalar_text(c) + ")";
    return out.empty() ? "zero" : out;
}

// Y X Y first becomes -i Z Y through Y X, then Z Y -> 0 removes it. Z X becomes I - X Z, and X Z
// matches no rule, so it stays.
TEST(Rewriting_GeneralRules, ZeroScaledAndPolynomialRightSides) {
    const auto X = nc('X', 0, {.self_adjoint = true});
    const auto Y = nc('Y', 0, {.self_adjoint = true});
    const auto Z = nc('Z', 0, {.self_adjoint = true});
    NcRules rules;
    rules.emplace(word({X, X}), rhs({{NM::identity(0), {1.0, 0.0}}}));
    rules.emplace(word({Y, X}), rhs({{word({Z}), {0.0, -1.0}}}));
    rules.emplace(word({Z, Y}), rhs({}));
    rules.emplace(word({Z, X}), rhs({{NM::identity(0), {1.0, 0.0}}, {word({X, Z}), {-1.0, 0.0}}}));
    const GeneralRuleSet<Commutativity::noncommutative> general(rules);
    const NcEngine engine(rules, RewritingStrategy::Greedy);
    ASSERT_TRUE(engine.general());
    const std::vector<std::pair<NM, std::string>> cases{
        {word({X, X, X}), "(X(0), 1+0i)"},
        {word({Y, X}), "(Z(0), 0-1i)"},
        {word({Y, X, Y}), "zero"},                     // -i Z Y, and Z Y -> 0
        {word({Z, X}), "(I_0, 1+0i)(X(0)Z(0), -1+0i)"},
        // Z X X: X X -> I comes first in rule order, leaving Z.
        {word({Z, X, X}), "(Z(0), 1+0i)"},
    };
    for (const auto& [m, expected] : cases) {
        EXPECT_EQ(text(general.rewrite(m)), expected) << m.text();
        EXPECT_EQ(text(engine.rewrite_terms(m)), expected) << m.text();
    }
}

// A -> A + B and B -> A + 2B replace each letter by terms that can be rewritten again, so no
// normal form is ever reached and an error is returned instead of a result.
TEST(Rewriting_GeneralRules, NonTerminationIsReported) {
    const auto A = nc('A', 0, {.self_adjoint = true});
    const auto B = nc('B', 0, {.self_adjoint = true});
    NcRules grow;
    grow.emplace(word({A}), rhs({{word({A}), {1.0, 0.0}}, {word({B}), {1.0, 0.0}}}));
    grow.emplace(word({B}), rhs({{word({A}), {1.0, 0.0}}, {word({B}), {2.0, 0.0}}}));
    const GeneralRuleSet<Commutativity::noncommutative> general(grow);
    auto r = general.rewrite(word({A, B}));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("did not terminate"), std::string::npos) << r.error();
}

// The automaton and the general loop give the same terms, bit for bit, on
// random words under random rule sets mixing plain, zero, scaled and
// polynomial right sides.
TEST(Rewriting_GeneralRules, FastPathMatchesTheGeneralLoop) {
    // The fixed seed makes the random rule sets and words the same on every run.
    std::mt19937 rng(7);
    const std::vector<NonCommutativeOperator> alphabet{
        nc('A', 0), nc('A', 0).adjoint(), nc('B', 0, {.self_adjoint = true}), nc('P', 0, {.projector = true}),
    };
    // Letters are multiplied onto the identity, and failed products are skipped. A word can also
    // come out shorter than its drawn length, since P·P collapses to P.
    auto random_word = [&](std::size_t max_length) {
        std::uniform_int_distribution<std::size_t> length(0, max_length);
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        NM m = NM::identity(0);
        const std::size_t l = length(rng);
        for (std::size_t k = 0; k < l; ++k) {
            if (auto next = multiply(m, alphabet[pick(rng)])) m = *next;
        }
        return m;
    };
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    std::size_t compared = 0;
    for (int set = 0; set < 60; ++set) {
        NcRules rules;
        const int count = 1 + static_cast<int>(rng() % 5);
        for (int r = 0; r < count; ++r) {
            NM lhs = random_word(3);
            // Left sides under two letters are skipped, so a set can end up with fewer rules than
            // count.
            if (lhs.length() < 2) continue;
            // Right sides shorter than their left side keep rewriting finite.
            std::vector<std::pair<NM, Complex>> terms;
            const int kind = static_cast<int>(rng() % 4);
            // Kind 0 gives a zero right side, kind 1 one term with coefficient 1, kind 2 one term
            // with a random coefficient, and kind 3 two random terms.
            const int n = kind == 0 ? 0 : kind == 3 ? 2 : 1;
            for (int t = 0; t < n; ++t) {
                NM w = random_word(lhs.length() - 1);
                terms.emplace_back(w, kind == 1 ? Complex{1.0, 0.0} : Complex{value(rng), value(rng)});
            }
            std::vector<Term<NM, Complex>> list;
            for (const auto& [w, c] : terms) list.push_back({w, c});
            // A repeated left side keeps the right side drawn last.
            rules.insert_or_assign(lhs, Rhs::from_terms(std::move(list)));
        }
        // Only sets with at least one right side that is not plain are compared.
        if (all_plain(rules)) continue;
        const GeneralRuleSet<Commutativity::noncommutative> general(rules);
        const NcEngine engine(rules, RewritingStrategy::Greedy);
        for (int w = 0; w < 40; ++w) {
            const NM m = random_word(8);
            // The string comparison catches differing errors or term lists first. The loop below
            // then compares coefficient bit patterns, so rounding differences or signed zeros also
            // fail.
            ASSERT_EQ(text(engine.rewrite_terms(m)), text(general.rewrite(m))) << m.text() << " set " << set;
            auto fast = engine.rewrite_terms(m);
            auto slow = general.rewrite(m);
            if (fast && slow) {
                ASSERT_EQ(fast->size(), slow->size());
                for (std::size_t k = 0; k < fast->size(); ++k) {
                    EXPECT_EQ((*fast)[k].first, (*slow)[k].first);
                    EXPECT_EQ(std::bit_cast<std::uint64_t>((*fast)[k].second.real()),
                              std::bit_cast<std::uint64_t>((*slow)[k].second.real()));
                    EXPECT_EQ(std::bit_cast<std::uint64_t>((*fast)[k].second.imag()),
                              std::bit_cast<std::uint64_t>((*slow)[k].second.imag()));
                }
            }
            ++compared;
        }
    }
    // At most 60 × 40 = 2400 words are compared, and requiring over 1000 guards against skipped
    // sets leaving too few comparisons.
    EXPECT_GT(compared, 1000u);
}

}  // namespace
}  // namespace kalvorin
