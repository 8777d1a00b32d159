// RewriteEngine: its fast greedy path gives exactly the algebra's greedy rewriting.
#include <gtest/gtest.h>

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
using NcRules = SubstitutionMap<Commutativity::noncommutative>;
using NcEngine = RewriteEngine<Commutativity::noncommutative>;

std::string outcome(const Result<NM>& r) { return r ? "value " + r->text() : "error " + r.error(); }

// The algebra's own greedy loop is the reference.
std::string reference(const NM& m, const NcRules& rules) {
    return outcome(rewrite(m, rules, RewritingStrategy::Greedy));
}

std::string through_scratch(const NcEngine& engine, const NM& m, const ScanPrefix* prefix = nullptr) {
    ScratchWord w(m.operators());
    auto r = engine.rewrite_in_place(w, m.moment_matrix_id(), prefix);
    if (!r) return "error " + r.error();
    return "value " + NM(canonical, w, m.moment_matrix_id()).text();
}

// Random rule sets over a small alphabet mixing projectors, hermitian and
// non-hermitian operators and, now and then, a second party; words of random
// length. Every outcome (value or failure text) must agree with the algebra,
// through each entry point of the engine.
TEST(Relaxation_RewriteEngine, RandomRuleSetsMatchTheAlgebra) {
    std::mt19937 rng(20260101);
    const std::vector<NonCommutativeOperator> alphabet{
        nc('A', 0), nc('A', 0).adjoint(), nc('B', 0, {.self_adjoint = true}), nc('P', 0, {.projector = true}),
        nc('Q', 1, {.projector = true}), nc('C', 0, {.id = 1}),
    };
    auto random_word = [&](std::size_t max_length, bool allow_other_party) {
        std::uniform_int_distribution<std::size_t> length(0, max_length);
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - (allow_other_party ? 1 : 2));
        NM m = NM::identity(0);
        const std::size_t l = length(rng);
        for (std::size_t k = 0; k < l; ++k) {
            auto next = multiply(m, alphabet[pick(rng)]);
            if (next) m = *next;
        }
        return m;
    };
    std::size_t compared = 0;
    std::size_t products = 0;
    // Right sides never longer than left sides keep the words bounded; a
    // rule set that cycles still runs to the algebra's step limit, so the
    // tables stay small.
    constexpr int sets = 100;
    constexpr int words = 25;
    for (int set = 0; set < sets; ++set) {
        NcRules rules;
        std::uniform_int_distribution<int> rule_count(1, 6);
        const bool other_party = set % 10 == 0;
        for (int r = rule_count(rng); r > 0; --r) {
            NM lhs = random_word(3, other_party);
            // Identity left sides only sometimes: they make every rewrite fail.
            if (lhs.is_identity() && set % 7 != 0) continue;
            NM rhs = random_word(lhs.length(), other_party);
            rules.emplace(lhs, rhs);
        }
        const NcEngine engine(rules, RewritingStrategy::Greedy);
        for (int w = 0; w < words; ++w) {
            const NM m = random_word(10, false);
            const std::string expected = reference(m, rules);
            ASSERT_EQ(outcome(engine.rewrite(m)), expected) << m.text() << " rule set " << set;
            ASSERT_EQ(through_scratch(engine, m), expected) << m.text() << " rule set " << set;
            // A prepared prefix of the word changes nothing.
            ScanPrefix prefix;
            const auto ops = m.operators();
            engine.prepare(ops.first(ops.size() / 2), prefix);
            ASSERT_EQ(through_scratch(engine, m, &prefix), expected) << m.text() << " rule set " << set;
            ++compared;

            // The builder's product path: rewrite(left × right) from a
            // prepared left factor, or a refusal that leaves it to the
            // general route.
            const NM left = random_word(6, false);
            const NM right = random_word(6, false);
            if (left.is_identity() || right.is_identity()) continue;
            const auto product = multiply(left, right);
            ASSERT_TRUE(product) << product.error();
            ScanPrefix left_prefix;
            engine.prepare(left.operators(), left_prefix);
            std::vector<std::uint16_t> right_symbols(right.length());
            engine.symbols_of(right.operators(), right_symbols.data());
            NonCommutativeOperator out[ScanPrefix::capacity];
            const std::ptrdiff_t length = engine.rewrite_product(left_prefix, left.operators(), right.operators(),
                                                                 right_symbols.data(), left.moment_matrix_id(), out);
            if (length >= 0) {
                const NM fast(canonical, NM::Word(std::span<const NonCommutativeOperator>(out, length)),
                              left.moment_matrix_id());
                ASSERT_EQ("value " + fast.text(), reference(*product, rules))
                    << left.text() << " × " << right.text() << " rule set " << set;
                ++products;
            }
        }
    }
    EXPECT_EQ(compared, std::size_t{sets} * words);
    EXPECT_GT(products, std::size_t{sets} * words / 2);
}

TEST(Relaxation_RewriteEngine, CommutingGroupsSortEveryAPastEveryB) {
    // B_j A_i -> A_i B_j with projectors: the words of the benchmark.
    NcRules rules;
    std::vector<NonCommutativeOperator> a, b;
    for (OperatorIndex i = 0; i < 3; ++i) {
        a.push_back(nc('A', i, {.projector = true}));
        b.push_back(nc('B', i, {.projector = true}));
    }
    for (auto bj : b) {
        for (auto ai : a) rules.emplace(word({bj, ai}), word({ai, bj}));
    }
    const NcEngine engine(rules, RewritingStrategy::Greedy);
    const std::vector<std::pair<NM, NM>> cases{
        {word({b[0], a[1], b[1], a[1]}), word({a[1], b[0], b[1]})},
        {word({b[2], b[1], a[0], a[2], a[0]}), word({a[0], a[2], a[0], b[2], b[1]})},
        {word({a[0], b[0], a[0]}), word({a[0], b[0]})},
    };
    for (const auto& [input, expected] : cases) {
        auto r = engine.rewrite(input);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, expected) << input.text();
        EXPECT_EQ(outcome(engine.rewrite(input)), reference(input, rules));
    }
}

TEST(Relaxation_RewriteEngine, NoneStrategyExaminesNoRule) {
    // An identity left side would make any greedy rewrite fail.
    const NcRules rules{{NM::identity(0), word({nc('A', 0)})}};
    const NcEngine engine(rules, RewritingStrategy::None);
    const NM m = word({nc('B', 0), nc('A', 0)});
    ASSERT_TRUE(engine.rewrite(m));
    EXPECT_EQ(*engine.rewrite(m), m);
    const NcEngine greedy(rules, RewritingStrategy::Greedy);
    EXPECT_FALSE(greedy.rewrite(m));
    EXPECT_EQ(outcome(greedy.rewrite(m)), reference(m, rules));
}

TEST(Relaxation_RewriteEngine, CommutativeEngineIsTheAlgebrasLoop) {
    using CM = CommutativeMonomial;
    const auto x = testing::cv('x', 0);
    const auto y = testing::cv('y', 0);
    const SubstitutionMap<Commutativity::commutative> rules{{testing::powers({{x, 2}}), testing::powers({{y, 1}})}};
    const RewriteEngine<Commutativity::commutative> engine(rules, RewritingStrategy::Greedy);
    const CM m = testing::powers({{x, 5}});
    auto r = engine.rewrite(m);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, testing::powers({{x, 1}, {y, 2}}));
}

}  // namespace
}  // namespace kalvorin
