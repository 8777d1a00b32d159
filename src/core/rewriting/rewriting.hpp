// Substitution rewriting of monomials and polynomials.
#pragma once

#include <cstddef>
#include <cmath>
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
// A rewrite under general rules whose pending and finished terms together
// pass this many is reported as blowing up (a polynomial rule such as
// A -> A + B applied to long words multiplies the terms at every step).
inline constexpr std::size_t rewrite_term_limit = 100000;

// Tag: rules handed over already in rule order.
struct in_rule_order_t {
    explicit in_rule_order_t() = default;
};
inline constexpr in_rule_order_t in_rule_order{};

// General substitution rules: the right side is a polynomial (complex
// coefficients; a rule of a real problem has zero imaginary parts). The
// zero polynomial is the rule L -> 0; a scalar c is c times the identity of
// L's index. A right side that is one term with coefficient exactly 1 is a
// plain rule.
template <Commutativity K>
using RuleRightSide = Polynomial<Monomial<K>, Complex>;
template <Commutativity K>
using RuleMap = std::map<Monomial<K>, RuleRightSide<K>>;

// The result of rewriting one monomial under general rules: its terms,
// ascending in monomial order, none with a zero coefficient (the empty list
// is zero).
template <Commutativity K>
using RewrittenTerms = std::vector<std::pair<Monomial<K>, Complex>>;

// One in value, whatever the sign of the zero imaginary part: what a
// product of rule factors such as (-1)(-1) = 1 - 0i amounts to. A word
// that rewrites to it is that monomial (its adjoint partner, the monomial
// rewrite hands back); a rule's own right side is plain only with
// is_exact_one, so that plain rules keep their exact coefficients.
inline bool is_unit_coefficient(const Complex& c) { return c.real() == 1.0 && c.imag() == 0.0; }

// True when every right side is one monomial with coefficient exactly one,
// so that the rules are plain substitutions.
template <Commutativity K>
bool all_plain(const RuleMap<K>& rules) {
    for (const auto& [lhs, rhs] : rules) {
        if (rhs.size() != 1 || !is_exact_one(rhs.begin()->coefficient)) return false;
    }
    return true;
}

// The plain substitution map of rules for which all_plain holds.
template <Commutativity K>
SubstitutionMap<K> plain_substitutions(const RuleMap<K>& rules) {
    SubstitutionMap<K> out;
    for (const auto& [lhs, rhs] : rules) out.emplace_hint(out.end(), lhs, rhs.begin()->monomial);
    return out;
}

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
    // Rules already in rule order (the order is kept as given).
    RuleSet(in_rule_order_t, const std::vector<std::pair<NonCommutativeMonomial, NonCommutativeMonomial>>& ordered);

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

    // Rule number and position of the first rule in rule order that matches
    // `word` at its leftmost occurrence (an identity left side at 0), or none.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> first_match(
        std::span<const NonCommutativeOperator> word) const {
        return find_match(word);
    }

private:
    void compile(const std::vector<std::pair<const NonCommutativeMonomial*, const NonCommutativeMonomial*>>& ordered);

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
    RuleSet(in_rule_order_t, const std::vector<std::pair<CommutativeMonomial, CommutativeMonomial>>& ordered);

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

    // The first rule in rule order whose left side divides m (an identity
    // left side always does; a rule whose sides' indices differ stops the
    // search and is returned as if it matched), or none.
    std::optional<std::uint32_t> first_match(const CommutativeMonomial& m) const;

private:
    void compile(const std::vector<std::pair<const CommutativeMonomial*, const CommutativeMonomial*>>& ordered);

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

// General rules compiled for many rewrites. Rule order is that of plain
// rules, with the degree of a right side being its polynomial degree (0 for
// the zero polynomial).
//
// Rewriting a monomial keeps a map of pending terms, seeded with (m, 1):
// the smallest pending term is rewritten by one greedy step of plain rules
// (the first rule in rule order at its leftmost occurrence); a rule L -> R
// with R = sum of c_t w_t replaces the term's word prefix·L·suffix by the
// words prefix·w_t·suffix (monomial products, so projectors merge at the
// joints) with the term's coefficient times c_t. Terms that meet add up and
// an exact cancellation removes them; a term no rule matches is finished.
// So a plain rule acts exactly as it does alone, L -> 0 deletes every word
// containing L, and L -> c w carries the factor c.
//
// Every term of every right side carries L's moment matrix index (the
// caller checks this), so no product can fail, except for a commutative
// exponent passing 255 (the product's message). Non-termination is
// reported: an identity left side, more than rewrite_step_limit
// substitutions, a word longer than rewrite_word_length_limit, or more than
// rewrite_term_limit terms ("Rewriting {m} did not terminate: more than N
// terms were produced.").
template <Commutativity K>
class GeneralRuleSet {
public:
    using M = Monomial<K>;

    GeneralRuleSet() = default;
    explicit GeneralRuleSet(const RuleMap<K>& rules);

    std::size_t size() const { return lhs_.size(); }
    const M& lhs(std::size_t i) const { return lhs_[i]; }
    // The right side of rule i as its terms (empty for zero).
    std::span<const std::pair<M, Complex>> rhs(std::size_t i) const { return rhs_[i]; }
    const RuleSet<K>& matcher() const { return matcher_; }

    Result<RewrittenTerms<K>> rewrite(const M& m) const;

private:
    std::vector<M> lhs_;
    std::vector<std::vector<std::pair<M, Complex>>> rhs_;
    // The left sides in rule order, for matching only.
    RuleSet<K> matcher_;
};

extern template class GeneralRuleSet<Commutativity::noncommutative>;
extern template class GeneralRuleSet<Commutativity::commutative>;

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
