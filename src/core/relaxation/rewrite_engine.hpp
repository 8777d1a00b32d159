// RewriteEngine: the relaxation builder's substitution rewriting, compiled once and fast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "coefficients/coefficient_map.hpp"
#include "logging/log.hpp"
#include "monomial/exponent_map.hpp"
#include "monomial/word.hpp"
#include "polynomial/polynomial.hpp"
#include "rewriting/rewriting.hpp"
#include "support/result.hpp"

namespace kalvorin {

// A word being built or rewritten in place. Reused across calls, it keeps its
// capacity, so long words allocate once per build rather than once per word.
using ScratchWord = NonCommutativeMonomial::Word;

// One substitution map and strategy, compiled for millions of rewrites.
//
// Contract: rewrite(m) gives exactly what rewrite(m, rules, strategy) of the
// algebra gives, value and failure text alike. Strategy None returns m and
// examines no rule.
template <Commutativity K>
class RewriteEngine;

// Non-commutative rules get a fast greedy path: the left sides are compiled
// into one matching automaton, so each greedy step is a single scan of the
// word that finds the first rule in rule order together with its leftmost
// occurrence, resumed from where the previous substitution started (the
// prefix before it never changes). Whenever that path meets something
// unusual (a product that would fail, an identity left side, a very long
// word, a very long run) it declines and the algebra's own greedy loop
// rewrites the original input, so values and messages never differ.
// What the fast path learnt from scanning a word: the per-position symbols,
// automaton states and matches. Handed back with a longer word that starts
// with the same operators, it spares rescanning that prefix (the builder
// rewrites adjoint(g_i) × g_j for every j with one prepared adjoint(g_i)).
struct ScanPrefix {
    static constexpr std::size_t capacity = 64;
    std::size_t length = 0;  // 0: nothing prepared
    std::uint64_t ops[capacity]{};  // the operators' bits
    std::uint16_t symbols[capacity]{};
    std::uint32_t states[capacity]{};
    std::uint32_t matches[capacity]{};
    std::uint64_t matched = 0;  // bit p: some rule ends at position p
};

template <>
class RewriteEngine<Commutativity::noncommutative> {
public:
    using monomial_type = NonCommutativeMonomial;

    // Strategy None, no rules.
    RewriteEngine();
    RewriteEngine(const SubstitutionMap<Commutativity::noncommutative>& substitutions, RewritingStrategy strategy);

    RewritingStrategy strategy() const { return strategy_; }
    const RuleSet<Commutativity::noncommutative>& rules() const { return *rules_; }

    // The rewritten monomial or the rewriting failure text.
    Result<NonCommutativeMonomial> rewrite(const NonCommutativeMonomial& m) const;

    // Rewrites the word (with moment matrix index `id`) in place; on failure
    // returns the text and leaves the word unspecified.
    // With `prefix`, the word must begin with the operators `prefix` was
    // prepared from; the result is the same, only cheaper.
    Result<void> rewrite_in_place(ScratchWord& word, MomentMatrixId id, const ScanPrefix* prefix = nullptr) const;

    // Scans `word` for later use as a prefix hint (length 0 if the fast path
    // cannot use it).
    void prepare(std::span<const NonCommutativeOperator> word, ScanPrefix& prefix) const;

    // The automaton symbols of `word`, one per operator, for
    // rewrite_product (left unset when there is no fast path).
    void symbols_of(std::span<const NonCommutativeOperator> word, std::uint16_t* out) const;

    // rewrite(left × right) written to `out` (room for ScanPrefix::capacity
    // operators), with `prefix` prepared from `left` and `right_symbols`
    // from symbols_of(right); both words non-empty with index `id`. Returns
    // the length written, or -1 when the fast path declines (nothing is
    // promised about `out` then, and the caller takes the general route,
    // which also owns every failure text).
    std::ptrdiff_t rewrite_product(const ScanPrefix& prefix, std::span<const NonCommutativeOperator> left,
                                   std::span<const NonCommutativeOperator> right, const std::uint16_t* right_symbols,
                                   MomentMatrixId id, NonCommutativeOperator* out) const;

private:
    struct Compiled;
    struct Work;

    // Greedy rewrite of `word` by the automaton; false when it declines (the
    // word is then unchanged).
    bool try_fast(ScratchWord& word, MomentMatrixId id, const ScanPrefix* prefix) const;
    // The greedy loop on a word whose symbols are set and whose states and
    // matches are valid before `scanned`; false when it declines.
    bool run_greedy(Work& w, std::size_t& n, std::size_t scanned, MomentMatrixId id) const;

    RewritingStrategy strategy_ = RewritingStrategy::None;
    std::shared_ptr<const RuleSet<Commutativity::noncommutative>> rules_;
    std::shared_ptr<const Compiled> compiled_;  // null: no fast path
};

// Commutative rules run the algebra's greedy loop unchanged.
template <>
class RewriteEngine<Commutativity::commutative> {
public:
    using monomial_type = CommutativeMonomial;

    RewriteEngine();
    RewriteEngine(const SubstitutionMap<Commutativity::commutative>& substitutions, RewritingStrategy strategy);

    RewritingStrategy strategy() const { return strategy_; }
    const RuleSet<Commutativity::commutative>& rules() const { return *rules_; }

    Result<CommutativeMonomial> rewrite(const CommutativeMonomial& m) const {
        if (strategy_ == RewritingStrategy::None) return m;
        return rules_->rewrite_greedy(m);
    }

private:
    RewritingStrategy strategy_ = RewritingStrategy::None;
    std::shared_ptr<const RuleSet<Commutativity::commutative>> rules_;
};

// Polynomial rewriting through an engine, with the algebra's semantics and
// log records: the zero polynomial gives zero silently; otherwise trace
// "Rewriting polynomial {p}." (polynomial target), each term's monomial is
// rewritten in monomial order (the first failure ends it with its text), the
// one-term results are merged in term order (cancellations vanish), and
// trace "Rewrote polynomial into {result}.".
template <Commutativity K, Coefficient C>
Result<Polynomial<Monomial<K>, C>> rewrite_polynomial(const Polynomial<Monomial<K>, C>& p,
                                                      const RewriteEngine<K>& engine) {
    using P = Polynomial<Monomial<K>, C>;
    if (p.is_zero()) return P{};
    log::trace(log::polynomial_target, [&] { return "Rewriting polynomial " + p.text() + "."; });
    std::vector<Term<Monomial<K>, C>> contributions;
    contributions.reserve(p.size());
    for (const auto& t : p) {
        auto rewritten = engine.rewrite(t.monomial);
        if (!rewritten) return fail(std::move(rewritten.error()));
        contributions.push_back({std::move(*rewritten), t.coefficient});
    }
    P result(canonical, fold_contributions(std::move(contributions), FoldRule::merge));
    log::trace(log::polynomial_target, [&] { return "Rewrote polynomial into " + result.text() + "."; });
    return result;
}

}  // namespace kalvorin
