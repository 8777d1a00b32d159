// Substitution rewriting of monomials and polynomials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "coefficients/coefficient_map.hpp"
#include "logging/log.hpp"
#include "monomial/exponent_map.hpp"
#include "monomial/word.hpp"
#include "polynomial/polynomial.hpp"
#include "support/result.hpp"

namespace kalvorin {

// Whether substitution rules are applied (numbers as Python sees them).
enum class RewritingStrategy : std::uint8_t { None = 0, Greedy = 1 };

// Left side -> right side, ordered by the monomial order of the left side.
template <Commutativity K>
using SubstitutionMap = std::map<Monomial<K>, Monomial<K>>;

// A rewrite that has not finished after this many substitutions is reported
// as non-terminating (rule sets such as A -> B, B -> A cycle forever).
inline constexpr std::size_t rewrite_step_limit = 100000;
// A word that grows past this many operators is reported as
// non-terminating (rule sets such as A -> A A grow forever).
inline constexpr std::size_t rewrite_word_length_limit = 10000;

// A substitution map compiled once for many rewrites: the rules in rule
// order (stable sort by degree(right) - degree(left), as a signed 16-bit
// difference, so rules that shrink most come first and ties keep map order)
// plus an index that lets a rewrite skip rules that cannot match without
// allocating. Results are those of the plain greedy loop: find the first
// rule in rule order that matches, apply it at its leftmost occurrence,
// start again from the first rule, stop when a full pass finds nothing.
template <Commutativity K>
class RuleSet;

template <>
class RuleSet<Commutativity::noncommutative> {
public:
    using monomial_type = NonCommutativeMonomial;

    RuleSet() = default;
    explicit RuleSet(const SubstitutionMap<Commutativity::noncommutative>& substitutions);

    std::size_t size() const { return lhs_.size(); }
    bool empty() const { return lhs_.empty(); }
    // The i-th rule in rule order.
    const NonCommutativeMonomial& lhs(std::size_t i) const { return lhs_[i]; }
    const NonCommutativeMonomial& rhs(std::size_t i) const { return rhs_[i]; }

    // Greedy rewrite of m (word w, index k): a rule matches at the leftmost
    // contiguous occurrence of its left word (an empty left word at 0); the
    // word becomes (prefix × R) × suffix by the monomial products, prefix and
    // suffix with index k, so the junction rule applies at both joints and a
    // failing product fails the rewrite with its message. The result keeps
    // index k.
    //
    // Non-termination is reported instead of looping: a rule with an empty
    // left word fails with "Substitution rule with the identity monomial {L}
    // as its left side would rewrite forever." when it is applied (after its
    // own product, whose failure is reported first); more than
    // rewrite_step_limit substitutions or a word longer than
    // rewrite_word_length_limit fail with "Rewriting {m} did not terminate:
    // ..." naming the limit.
    Result<NonCommutativeMonomial> rewrite_greedy(const NonCommutativeMonomial& m) const;

private:
    struct Rule {
        std::uint32_t lhs_begin;   // into lhs_operators_
        std::uint32_t lhs_length;  // 0 for an identity left side
    };
    // Rules whose left word starts with `first`, ascending by rule number.
    struct FirstOperatorRange {
        std::uint64_t first;
        std::uint32_t begin;  // into candidates_
        std::uint32_t end;
    };

    // Rule number and position of the first match in rule order, or none.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> find_match(
        std::span<const NonCommutativeOperator> word) const;

    std::vector<NonCommutativeMonomial> lhs_;
    std::vector<NonCommutativeMonomial> rhs_;
    std::vector<Rule> rules_;
    std::vector<NonCommutativeOperator> lhs_operators_;
    std::vector<FirstOperatorRange> first_operators_;  // sorted by first
    std::vector<std::uint32_t> candidates_;
    // Rule number of the first rule with an empty left word; size() if none.
    std::uint32_t first_identity_rule_ = 0;
};

template <>
class RuleSet<Commutativity::commutative> {
public:
    using monomial_type = CommutativeMonomial;

    RuleSet() = default;
    explicit RuleSet(const SubstitutionMap<Commutativity::commutative>& substitutions);

    std::size_t size() const { return lhs_.size(); }
    bool empty() const { return lhs_.empty(); }
    const CommutativeMonomial& lhs(std::size_t i) const { return lhs_[i]; }
    const CommutativeMonomial& rhs(std::size_t i) const { return rhs_[i]; }

    // Greedy rewrite of m: a rule (L, R) whose sides carry different moment
    // matrix indices fails, when the pass reaches it, with "Cannot substitute
    // monomial {L} with moment matrix index {i} to monomial {R} with moment
    // matrix index {j}." (so any rule set holding one makes every completed
    // rewrite fail, naming the first such rule in rule order); L matches when
    // each of its variables occurs with at least its exponent (an L without
    // variables always matches); the quotient (L's exponents removed, L's
    // index) times R, consuming-left, becomes the current monomial.
    //
    // Non-termination is reported instead of looping: an identity left side
    // fails with "Substitution rule with the identity monomial {L} as its
    // left side would rewrite forever." when applied, and more than
    // rewrite_step_limit substitutions fail with "Rewriting {m} did not
    // terminate: ...". An exponent passing 255 fails with the product's
    // message.
    Result<CommutativeMonomial> rewrite_greedy(const CommutativeMonomial& m) const;

private:
    struct Rule {
        std::uint64_t variable_mask;  // one bit per variable of L, hashed
    };

    std::vector<CommutativeMonomial> lhs_;
    std::vector<CommutativeMonomial> rhs_;
    std::vector<Rule> rules_;
    // The pass can never get past this rule: either its indices differ or
    // its left side is the identity. size() if there is none.
    std::uint32_t first_blocking_rule_ = 0;
};

// Rewrites m under the rules: None returns m unchanged and examines no rule;
// Greedy runs the rule set's greedy loop.
template <Commutativity K>
Result<Monomial<K>> rewrite(const Monomial<K>& m, const RuleSet<K>& rules, RewritingStrategy strategy) {
    if (strategy == RewritingStrategy::None) return m;
    return rules.rewrite_greedy(m);
}

// Rewrites each term's monomial in monomial order (the first failure ends the
// rewrite with its message) and sums the one-term results in term order by
// merging: terms that meet add up, exact cancellations disappear. The zero
// polynomial gives zero and logs nothing; otherwise logs the trace records
// "Rewriting polynomial {p}." and "Rewrote polynomial into {result}."
// (polynomial target). Strategy None still rebuilds term by term.
template <Commutativity K, Coefficient C>
Result<Polynomial<Monomial<K>, C>> rewrite(const Polynomial<Monomial<K>, C>& p, const RuleSet<K>& rules,
                                           RewritingStrategy strategy) {
    using P = Polynomial<Monomial<K>, C>;
    if (p.is_zero()) return P{};
    log::trace(log::polynomial_target, [&] { return "Rewriting polynomial " + p.text() + "."; });
    std::vector<Term<Monomial<K>, C>> contributions;
    contributions.reserve(p.size());
    for (const auto& t : p) {
        auto rewritten = rewrite(t.monomial, rules, strategy);
        if (!rewritten) return fail(std::move(rewritten.error()));
        contributions.push_back({std::move(*rewritten), t.coefficient});
    }
    P result(canonical, fold_contributions(std::move(contributions), FoldRule::merge));
    log::trace(log::polynomial_target, [&] { return "Rewrote polynomial into " + result.text() + "."; });
    return result;
}

// Conveniences that compile the map for a single rewrite.
template <Commutativity K>
Result<Monomial<K>> rewrite(const Monomial<K>& m, const SubstitutionMap<K>& substitutions,
                            RewritingStrategy strategy) {
    if (strategy == RewritingStrategy::None) return m;
    return RuleSet<K>(substitutions).rewrite_greedy(m);
}
template <Commutativity K, Coefficient C>
Result<Polynomial<Monomial<K>, C>> rewrite(const Polynomial<Monomial<K>, C>& p,
                                           const SubstitutionMap<K>& substitutions, RewritingStrategy strategy) {
    return rewrite(p, strategy == RewritingStrategy::None ? RuleSet<K>() : RuleSet<K>(substitutions), strategy);
}

}  // namespace kalvorin
