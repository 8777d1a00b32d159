// Substitution rewriting: rule order, greedy rewriting of both monomial kinds and of polynomials.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "rewriting/rewriting.hpp"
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
using NcRules = SubstitutionMap<Commutativity::noncommutative>;
using CRules = SubstitutionMap<Commutativity::commutative>;

const auto A = nc('A', 0);
const auto B = nc('B', 0);
const auto C = nc('C', 0);
const auto D = nc('D', 0);
const auto P = nc('P', 0, {.projector = true});
// X1 lives in moment matrix 1 and w1 in matrix 1, while every other operator here is in matrix 0.
// Those two drive the index-mismatch cases.
const auto X1 = nc('X', 0, {.id = 1});
const auto x = cv('x', 0);
const auto y = cv('y', 0);
const auto w1 = cv('w', 0, {.id = 1});

RealCommutativePolynomial rp(std::initializer_list<Term<CM, Real>> terms) { return poly<CM, Real>(terms); }

// On success it returns a marker holding the result text, so an EXPECT_EQ against an error message
// fails and shows what was produced instead of reading a missing error.
template <class T>
std::string error_of(const Result<T>& r) {
    return r ? "<no error: " + r->text() + ">" : r.error();
}

// Compiles the rules and returns the text of the i-th left side in rule order, not map order.
std::string compiled_lhs_text(const NcRules& rules, std::size_t i) {
    return RuleSet<Commutativity::noncommutative>(rules).lhs(i).text();
}

template <class M>
Result<M> greedy(const M& m, const std::map<M, M>& rules) {
    return rewrite(m, rules, RewritingStrategy::Greedy);
}

// The rules are ordered by right length minus left length, ascending. That gives AAA -3, CC -1, B
// 0, D 0, A +1. B and D tie at 0 and keep their map order.
TEST(Rewriting_RuleSet, RulesThatShrinkMostComeFirstAndTiesKeepMapOrder) {
    const NcRules rules{
        {word({A}), word({B, B})},     // +1
        {word({B}), word({C})},        //  0
        {word({C, C}), word({A})},     // -1
        {word({A, A, A}), NM::identity(0)},  // -3
        {word({D}), word({A})},        //  0, after B in map order
    };
    const RuleSet<Commutativity::noncommutative> compiled(rules);
    ASSERT_EQ(compiled.size(), 5u);
    const std::vector<NM> expected_lhs{word({A, A, A}), word({C, C}), word({B}), word({D}), word({A})};
    for (std::size_t i = 0; i < expected_lhs.size(); ++i) EXPECT_EQ(compiled.lhs(i), expected_lhs[i]) << i;
}

// Each match restarts from the first rule. AAAA becomes AA, then the identity. AB->C, at -1, is
// tried before B->D, at 0, so AB never reaches B->D. In BA there is no AB, so only B->D fires.
TEST(Rewriting_NonCommutative, GreedyExamples) {
    const NcRules square_is_one{{word({A, A}), NM::identity(0)}};
    EXPECT_EQ(*greedy(word({A, A, A}), square_is_one), word({A}));
    EXPECT_EQ(*greedy(word({A, A, A, A}), square_is_one), NM::identity(0));
    const NcRules two_rules{{word({A, B}), word({C})}, {word({B}), word({D})}};
    EXPECT_EQ(*greedy(word({A, B}), two_rules), word({C}));
    EXPECT_EQ(*greedy(word({B, A}), two_rules), word({D, A}));
    // Projectors merge at the joints of a substitution.
    EXPECT_EQ(*greedy(word({P, A}), NcRules{{word({A}), word({P})}}), word({P}));
    EXPECT_EQ(*greedy(word({A, P}), NcRules{{word({A}), word({P})}}), word({P}));
    // The leftmost occurrence is replaced first.
    EXPECT_EQ(*greedy(word({B, A, B, A}), NcRules{{word({B, A}), word({C})}}), word({C, C}));
    EXPECT_EQ(*greedy(word({B, A, B}), NcRules{{word({B, A}), word({A, B, C})}}), word({A, B, C, B}));
}

TEST(Rewriting_NonCommutative, FailingSplicesReportTheProductMessage) {
    const NcRules to_other_party{{word({A}), word({X1})}};
    EXPECT_EQ(error_of(greedy(word({A}), to_other_party)),
              "Cannot multiply monomials from different moment matrix indices: 0 and 1");
    // With B as a non-empty prefix, the splice fails at the B-X1 joint, and the party message is
    // reported instead of the index message.
    EXPECT_EQ(error_of(greedy(word({B, A}), to_other_party)),
              "Cannot multiply monomials from different parties: 0 and 1");
    // An empty prefix compares indices before any joint.
    EXPECT_EQ(error_of(greedy(word({A, B}), to_other_party)),
              "Cannot multiply monomials from different moment matrix indices: 0 and 1");
    EXPECT_EQ(error_of(greedy(word({A}), NcRules{{word({A}), NM::identity(1)}})),
              "Cannot multiply monomials from different moment matrix indices: 0 and 1");
}

// The identity produced must carry index 2 from the monomial, not a default index 0.
TEST(Rewriting_NonCommutative, ResultKeepsTheMonomialIndex) {
    const auto a2 = nc('A', 0, {.id = 2});
    const NcRules rules{{word({a2, a2}), NM::identity(2)}};
    const auto result = greedy(word({a2, a2}), rules);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, NM::identity(2));
}

// x^5 under x^2->y gives x^3 y, then x y^2, where no x^2 remains. x^2 y^3 under xy->1 loses one x
// and one y per step until y is left. x^2 is not divisible by x^3 and stays unchanged.
TEST(Rewriting_Commutative, GreedyExamples) {
    EXPECT_EQ(*greedy(powers({{x, 5}}), CRules{{powers({{x, 2}}), CM(y)}}), powers({{x, 1}, {y, 2}}));
    EXPECT_EQ(*greedy(powers({{x, 2}, {y, 3}}), CRules{{powers({{x, 1}, {y, 1}}), CM::identity(0)}}), CM(y));
    EXPECT_EQ(*greedy(powers({{x, 2}}), CRules{{powers({{x, 3}}), CM(y)}}), powers({{x, 2}}));
}

// y^2->w1, at degree change -1, comes before x->w1, at 0, in rule order. The mismatch is reported
// for it even on z and on the identity, which neither rule matches.
TEST(Rewriting_Commutative, IndexMismatchFailsEveryRewriteNamingTheFirstRuleInRuleOrder) {
    const CRules rules{
        {CM(x), CM(w1)},               // map order first, key 0
        {powers({{y, 2}}), CM(w1)},    // key -1: first in rule order
    };
    const char* message =
        "Cannot substitute monomial y_(0)^2 with moment matrix index 0 to monomial w_(0) with moment matrix index 1.";
    EXPECT_EQ(error_of(greedy(CM(cv('z', 0)), rules)), message);
    EXPECT_EQ(error_of(greedy(CM::identity(0), rules)), message);
    // An earlier rule still applies before the pass reaches the bad one.
    const CRules with_earlier{{powers({{x, 3}}), CM::identity(0)}, {CM(y), CM(w1)}};
    // x^3 -> 1 comes first in rule order, at -3. After it applies, the next pass reaches y->w1 and
    // fails even though the word 1 contains no y.
    EXPECT_EQ(error_of(greedy(powers({{x, 3}}), with_earlier)),
              "Cannot substitute monomial y_(0) with moment matrix index 0 to monomial w_(0) with moment matrix index 1.");
}

// Even rules that would fail, such as an index mismatch or an identity left side, are ignored
// under None, and the input comes back unchanged.
TEST(Rewriting_Strategy, NoneExaminesNoRule) {
    const CRules bad{{CM(x), CM(w1)}};
    EXPECT_EQ(*rewrite(CM(x), bad, RewritingStrategy::None), CM(x));
    EXPECT_EQ(*rewrite(word({A, A}), NcRules{{word({A, A}), NM::identity(0)}}, RewritingStrategy::None),
              word({A, A}));
    EXPECT_EQ(*rewrite(CM(x), CRules{{CM::identity(0), CM(x)}}, RewritingStrategy::None), CM(x));
}

// 2x^2 + 3y becomes 2y + 3y = 5y. x^2 - y becomes y - y, which cancels to the empty polynomial.
TEST(Rewriting_Polynomial, TermsThatMeetAddUpOrCancel) {
    const CRules rules{{powers({{x, 2}}), CM(y)}};
    using P = RealCommutativePolynomial;
    const P sum = rp({{powers({{x, 2}}), 2.0}, {CM(y), 3.0}});
    EXPECT_EQ(*rewrite(sum, rules, RewritingStrategy::Greedy), rp({{CM(y), 5.0}}));
    const P difference = rp({{powers({{x, 2}}), 1.0}, {CM(y), -1.0}});
    EXPECT_EQ(*rewrite(difference, rules, RewritingStrategy::Greedy), P{});
    // The rule maps w1, in matrix 1, to x, in matrix 0, so rewriting the w1 term fails and the
    // whole polynomial rewrite fails with it.
    const auto failed = rewrite(add(x, w1), CRules{{CM(w1), CM(x)}}, RewritingStrategy::Greedy);
    EXPECT_EQ(error_of(failed),
              "Cannot substitute monomial w_(0) with moment matrix index 1 to monomial x_(0) with moment matrix index 0.");
}

// The capture sink is process-wide, so records left by earlier tests are cleared before counting.
TEST(Rewriting_Polynomial, LogsTwoTraceRecordsForNonZeroPolynomials) {
    auto& logs = captured_logs();
    logs.clear();
    const CRules bad{{CM(x), CM(w1)}};
    using P = RealCommutativePolynomial;
    // None still rebuilds term by term: an explicit zero coefficient goes.
    const P with_zero = P::from_terms({{CM(x), 0.0}, {CM(y), 2.0}});
    EXPECT_EQ(*rewrite(with_zero, bad, RewritingStrategy::None), rp({{CM(y), 2.0}}));
    ASSERT_EQ(logs.records.size(), 2u);
    EXPECT_EQ(logs.records[0].level, log::Level::trace);
    EXPECT_EQ(logs.records[0].target, "kalvorin::polynomials::polynomial");
    EXPECT_EQ(logs.records[0].message, "Rewriting polynomial 0 * x_(0) + 2 * y_(0).");
    EXPECT_EQ(logs.records[1].message, "Rewrote polynomial into 2 * y_(0).");
    logs.clear();
    // The empty polynomial is returned without any trace record.
    EXPECT_EQ(*rewrite(P{}, bad, RewritingStrategy::Greedy), P{});
    EXPECT_TRUE(logs.records.empty());
}

TEST(Rewriting_NonTermination, IdentityLeftSidesAreRefused) {
    EXPECT_EQ(error_of(greedy(word({B}), NcRules{{NM::identity(0), word({A})}})),
              "Substitution rule with the identity monomial I_0 as its left side would rewrite forever.");
    EXPECT_EQ(error_of(greedy(NM::identity(0), NcRules{{NM::identity(0), NM::identity(0)}})),
              "Substitution rule with the identity monomial I_0 as its left side would rewrite forever.");
    // A splice that fails on the way is reported as the product failure.
    EXPECT_EQ(error_of(greedy(word({A}), NcRules{{NM::identity(1), word({X1})}})),
              "Cannot multiply monomials from different moment matrix indices: 0 and 1");
    // Rules before it in rule order still apply first; the identity rule
    // is refused once the pass reaches it.
    const NcRules shrink_then_identity{{word({A, A}), NM::identity(0)}, {NM::identity(0), word({B})}};
    EXPECT_EQ(compiled_lhs_text(shrink_then_identity, 0), "A(0)A(0)");
    EXPECT_EQ(error_of(greedy(word({A, A}), shrink_then_identity)),
              "Substitution rule with the identity monomial I_0 as its left side would rewrite forever.");
    EXPECT_EQ(error_of(greedy(CM(y), CRules{{CM::identity(0), CM(x)}})),
              "Substitution rule with the identity monomial 1 as its left side would rewrite forever.");
    // The index check of a commutative rule comes before its match.
    EXPECT_EQ(error_of(greedy(CM(y), CRules{{CM::identity(0), CM(w1)}})),
              "Cannot substitute monomial 1 with moment matrix index 0 to monomial w_(0) with moment matrix index 1.");
}

TEST(Rewriting_NonTermination, CyclesAndGrowthStopAtTheLimits) {
    // Two opposite rules cycle A->B->A until the substitution limit is reached.
    EXPECT_EQ(error_of(greedy(word({A}), NcRules{{word({A}), word({B})}, {word({B}), word({A})}})),
              "Rewriting A(0) did not terminate: more than 100000 substitutions were applied.");
    // A->AA adds one operator per substitution, so the length limit trips first.
    EXPECT_EQ(error_of(greedy(word({A}), NcRules{{word({A}), word({A, A})}})),
              "Rewriting A(0) did not terminate: the word grew beyond 10000 operators.");
    EXPECT_EQ(error_of(greedy(CM(x), CRules{{CM(x), CM(y)}, {CM(y), CM(x)}})),
              "Rewriting x_(0) did not terminate: more than 100000 substitutions were applied.");
    // Each step turns x^n into x^(n-1)·x^2 = x^(n+1). The leftover x^254 times x^2 would give
    // exponent 256, past the 255 cap, before either rewriting limit is reached.
    EXPECT_EQ(error_of(greedy(CM(x), CRules{{CM(x), powers({{x, 2}})}})),
              "Exponent of x_(0) would exceed 255 in the product of x_(0)^2 and x_(0)^254.");
}

// ---------------------------------------------------------------------------
// The compiled rule sets against the plain loop: try every rule in rule
// order, apply the first match at its leftmost occurrence, start again.

Result<NM> plain_rewrite(const NM& m, const NcRules& rules) {
    // Stable sort by length change, so ties keep map order. This is the rule order the compiled
    // set is expected to use.
    std::vector<std::pair<NM, NM>> ordered(rules.begin(), rules.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return int(a.second.length()) - int(a.first.length()) < int(b.second.length()) - int(b.first.length());
    });
    NM current = m;
    for (;;) {
        bool applied = false;
        for (const auto& [lhs, rhs] : ordered) {
            const auto& w = current.word();
            const auto& l = lhs.word();
            // Positions are scanned from the left, so the first occurrence of the first matching
            // rule is the one replaced.
            for (std::size_t p = 0; p + l.size() <= w.size(); ++p) {
                if (!std::equal(l.begin(), l.end(), w.begin() + p)) continue;
                // The prefix and suffix keep the input's index. The splice goes through multiply
                // so that projector joints merge and failures carry multiply's own message.
                const NM prefix(canonical, NM::Word(w.begin(), w.begin() + p), m.moment_matrix_id());
                const NM suffix(canonical, NM::Word(w.begin() + p + l.size(), w.end()), m.moment_matrix_id());
                auto front = multiply(prefix, rhs);
                if (!front) return front;
                auto whole = multiply(*front, suffix);
                if (!whole) return whole;
                current = *whole;
                applied = true;
                break;
            }
            // After any substitution the scan restarts from the first rule. This loop has no
            // substitution or length limit, so it relies on rules that terminate.
            if (applied) break;
        }
        if (!applied) return current;
    }
}

// The seed is fixed, so every run draws the same 2000 rule sets and 5 words per set.
TEST(Rewriting_NonCommutative, CompiledRulesMatchThePlainLoop) {
    const NonCommutativeOperator alphabet[] = {A, B, C, P, nc('Q', 0, {.projector = true})};
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> letter(0, 4), length(0, 7), rule_count(1, 6), other_party(0, 9);
    auto random_word = [&](int n) {
        NM::Word w;
        for (int i = 0; i < n; ++i) {
            const auto op = alphabet[letter(random)];
            // The same projector is never appended twice in a row. This keeps the generated word
            // free of a PP joint that canonical multiplication would merge.
            if (w.empty() || !(w.back() == op && op.is_projector())) w.push_back(op);
        }
        return NM(canonical, std::move(w), 0);
    };
    int rewritten = 0;
    for (int round = 0; round < 2000; ++round) {
        NcRules rules;
        const int count = rule_count(random);
        for (int i = 0; i < count; ++i) {
            NM lhs = random_word(1 + length(random) % 3);
            // Strictly shorter right sides terminate; now and then one of
            // another party exercises the failing splices.
            NM rhs = other_party(random) == 0 ? NM(X1) : random_word(length(random) % int(lhs.length()));
            rules.emplace(std::move(lhs), std::move(rhs));
        }
        const RuleSet<Commutativity::noncommutative> compiled(rules);
        for (int j = 0; j < 5; ++j) {
            const NM m = random_word(length(random));
            const auto expected = plain_rewrite(m, rules);
            const auto actual = compiled.rewrite_greedy(m);
            ASSERT_EQ(actual.has_value(), expected.has_value()) << m.text();
            if (expected) {
                ASSERT_EQ(*actual, *expected) << m.text();
                // Cases where rewriting changed the word are counted. The final check then proves
                // the comparison covered real substitutions, not mostly untouched inputs.
                rewritten += *expected != m;
            } else {
                // Failing rewrites must also report the same message as the plain loop.
                ASSERT_EQ(actual.error(), expected.error()) << m.text();
            }
        }
    }
    EXPECT_GT(rewritten, 1000);
}

// The commutative counterpart orders rules by degree change. A pass fails as soon as it reaches a
// rule whose sides differ in index, whether or not that rule divides.
Result<CM> plain_rewrite(const CM& m, const CRules& rules) {
    std::vector<std::pair<CM, CM>> ordered(rules.begin(), rules.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return int(a.second.degree()) - int(a.first.degree()) < int(b.second.degree()) - int(b.first.degree());
    });
    CM current = m;
    for (;;) {
        bool applied = false;
        for (const auto& [lhs, rhs] : ordered) {
            // This message differs from the compiled one, so the commutative comparison below
            // checks only success and value, never the error text.
            if (lhs.moment_matrix_id() != rhs.moment_matrix_id()) return fail("mismatch " + lhs.text());
            // A rule matches when every exponent of its left side is at most the current exponent
            // of that variable.
            const bool divides = std::all_of(lhs.entries().begin(), lhs.entries().end(), [&](const ExponentEntry& e) {
                return current.exponent_of(e.variable) >= e.exponent;
            });
            if (!divides) continue;
            // The quotient keeps the current entries' order and drops variables whose exponent
            // falls to zero. For example, x^3 y divided by x y leaves x^2.
            CM::ExponentMap left;
            for (const auto& e : current.entries()) {
                const auto remaining = e.exponent - lhs.exponent_of(e.variable);
                if (remaining > 0) left.push_back({e.variable, static_cast<Exponent>(remaining)});
            }
            auto product = multiply_consuming_left(CM(canonical, left, lhs.moment_matrix_id()), rhs);
            if (!product) return product;
            current = *product;
            applied = true;
            break;
        }
        if (!applied) return current;
    }
}

// This uses a separate fixed seed. The alphabet includes x's adjoint and a projector alongside
// plain variables.
TEST(Rewriting_Commutative, CompiledRulesMatchThePlainLoop) {
    const CommutativeOperator alphabet[] = {x, y, cv('z', 0), cv('p', 0, {.projector = true}), x.adjoint()};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter(0, 4), exponent(1, 3), size(0, 3), rule_count(1, 5), other_index(0, 14);
    auto random_monomial = [&](int n) {
        CM m = CM::identity(0);
        for (int i = 0; i < n; ++i) m = *multiply(m, power(alphabet[letter(random)], static_cast<Exponent>(exponent(random))));
        return m;
    };
    int rewritten = 0;
    for (int round = 0; round < 2000; ++round) {
        CRules rules;
        const int count = rule_count(random);
        for (int i = 0; i < count; ++i) {
            CM lhs = random_monomial(1 + size(random) % 2);
            // About one rule in fifteen maps to w1 from matrix 1. Every other rule starts its
            // right side at the identity.
            CM rhs = other_index(random) == 0 ? CM(w1) : CM::identity(0);
            // Strictly smaller right sides terminate.
            while (rhs.moment_matrix_id() == 0 && rhs.wide_degree() + 1 < lhs.wide_degree()) {
                const CM next = *multiply(rhs, alphabet[letter(random)]);
                if (next.wide_degree() >= lhs.wide_degree()) break;
                rhs = next;
            }
            rules.emplace(std::move(lhs), std::move(rhs));
        }
        const RuleSet<Commutativity::commutative> compiled(rules);
        for (int j = 0; j < 5; ++j) {
            const CM m = random_monomial(size(random) + 1);
            const auto expected = plain_rewrite(m, rules);
            const auto actual = compiled.rewrite_greedy(m);
            ASSERT_EQ(actual.has_value(), expected.has_value()) << m.text();
            if (expected) {
                ASSERT_EQ(*actual, *expected) << m.text();
                rewritten += *expected != m;
            }
        }
    }
    EXPECT_GT(rewritten, 1000);
}

}  // namespace
}  // namespace kalvorin
