// RewriteEngine: the relaxation builder's substitution rewriting, compiled once and fast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

//
// General rules (right sides 0, c·w or polynomials) make a general engine:
// rewrite_terms gives the polynomial a monomial rewrites to. The automaton
// then also carries each rule's kind and factor: a rule to 0 ends the
// rewrite with zero, a rule to c·w is applied like a plain rule and
// multiplies a running factor by c, and a rule to a polynomial declines, so
// that the general loop (GeneralRuleSet) branches; its results are the same
// bit for bit. The plain interface (rewrite, rewrite_in_place,
// rewrite_product without a factor) is for plain engines only.
template <>
class RewriteEngine<Commutativity::noncommutative> {
public:
    using monomial_type = NonCommutativeMonomial;

    // Strategy None, no rules.
    RewriteEngine();
    RewriteEngine(const SubstitutionMap<Commutativity::noncommutative>& substitutions, RewritingStrategy strategy);
    // Rules that are all plain give exactly the plain engine of their
    // substitution map; any other rule makes a general engine.
    RewriteEngine(const RuleMap<Commutativity::noncommutative>& rules, RewritingStrategy strategy);

    RewritingStrategy strategy() const { return strategy_; }
    const RuleSet<Commutativity::noncommutative>& rules() const { return *rules_; }
    // True when some rule is not plain (and the strategy is Greedy).
    bool general() const { return general_ != nullptr; }

    // The rewritten monomial or the rewriting failure text (plain engines).
    Result<NonCommutativeMonomial> rewrite(const NonCommutativeMonomial& m) const;

    // The terms m rewrites to: one term with coefficient one for a plain
    // engine, any polynomial for a general one.
    Result<RewrittenTerms<Commutativity::noncommutative>> rewrite_terms(const NonCommutativeMonomial& m) const;
    // rewrite_terms of a word the fast path has just declined (rewrite_product
    // returned -1): the automaton would decline it again, so the general
    // loop answers at once. The same terms and failures.
    Result<RewrittenTerms<Commutativity::noncommutative>> rewrite_terms_declined(
        const NonCommutativeMonomial& m) const {
        return general_ ? general_->rewrite(m) : rewrite_terms(m);
    }

    // The monomial v when m rewrites to exactly 1·v, else none: what the
    // adjoint lookups of moment matrices follow.
    Result<std::optional<NonCommutativeMonomial>> rewrite_to_monomial(const NonCommutativeMonomial& m) const;

    // A cheap try at rewrite_terms for a word of index `id`, in place and
    // without allocating: 1 when it rewrites to one term (the word holds it,
    // `factor` its coefficient), 0 when it rewrites to zero, -1 when this
    // path declines (the word is then unchanged; rewrite_terms answers,
    // failures included).
    int try_rewrite_single(ScratchWord& word, MomentMatrixId id, Complex& factor) const;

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
    //
    // General engines pass `factor`: it receives the product's coefficient,
    // and the return value -2 means that the product rewrites to zero.
    std::ptrdiff_t rewrite_product(const ScanPrefix& prefix, std::span<const NonCommutativeOperator> left,
                                   std::span<const NonCommutativeOperator> right, const std::uint16_t* right_symbols,
                                   MomentMatrixId id, NonCommutativeOperator* out, Complex* factor = nullptr) const;
    static constexpr std::ptrdiff_t rewrites_to_zero = -2;

private:
    struct Compiled;
    struct Work;

    // Greedy rewrite of `word` by the automaton; false when it declines (the
    // word is then unchanged).
    bool try_fast(ScratchWord& word, MomentMatrixId id, const ScanPrefix* prefix) const;
    bool try_fast(Work& w, ScratchWord& word, MomentMatrixId id, const ScanPrefix* prefix) const;
    // The greedy loop on a word whose symbols are set and whose states and
    // matches are valid before `scanned`; false when it declines.
    bool run_greedy(Work& w, std::size_t& n, std::size_t scanned, MomentMatrixId id) const;

    RewritingStrategy strategy_ = RewritingStrategy::None;
    std::shared_ptr<const RuleSet<Commutativity::noncommutative>> rules_;
    std::shared_ptr<const GeneralRuleSet<Commutativity::noncommutative>> general_;  // null: plain
    std::shared_ptr<const Compiled> compiled_;  // null: no fast path
};

// Commutative rules run the algebra's greedy loop unchanged.
// The automaton symbols of a list of words, flattened: a builder prepares
// those of its generators once, rather than once per cell of their column.
class WordSymbols {
public:
    WordSymbols() = default;
    WordSymbols(const RewriteEngine<Commutativity::noncommutative>& engine,
                std::span<const NonCommutativeMonomial> words) {
        offsets_.reserve(words.size() + 1);
        offsets_.push_back(0);
        for (const NonCommutativeMonomial& w : words) {
            const std::size_t at = symbols_.size();
            symbols_.resize(at + w.length());
            engine.symbols_of(w.operators(), symbols_.data() + at);
            offsets_.push_back(static_cast<std::uint32_t>(symbols_.size()));
        }
    }
    // Those of word k.
    const std::uint16_t* of(std::size_t k) const { return symbols_.data() + offsets_[k]; }

private:
    std::vector<std::uint16_t> symbols_;
    std::vector<std::uint32_t> offsets_;
};

template <>
class RewriteEngine<Commutativity::commutative> {
public:
    using monomial_type = CommutativeMonomial;

    RewriteEngine();
    RewriteEngine(const SubstitutionMap<Commutativity::commutative>& substitutions, RewritingStrategy strategy);
    RewriteEngine(const RuleMap<Commutativity::commutative>& rules, RewritingStrategy strategy);

    RewritingStrategy strategy() const { return strategy_; }
    const RuleSet<Commutativity::commutative>& rules() const { return *rules_; }
    bool general() const { return general_ != nullptr; }

    Result<CommutativeMonomial> rewrite(const CommutativeMonomial& m) const {
        if (strategy_ == RewritingStrategy::None) return m;
        return rules_->rewrite_greedy(m);
    }

    // No fast path to decline here: the same as rewrite_terms.
    Result<RewrittenTerms<Commutativity::commutative>> rewrite_terms_declined(const CommutativeMonomial& m) const {
        return rewrite_terms(m);
    }

    Result<RewrittenTerms<Commutativity::commutative>> rewrite_terms(const CommutativeMonomial& m) const {
        if (general_) return general_->rewrite(m);
        auto r = rewrite(m);
        if (!r) return fail(std::move(r.error()));
        RewrittenTerms<Commutativity::commutative> out;
        out.emplace_back(std::move(*r), Complex{1.0, 0.0});
        return out;
    }

    Result<std::optional<CommutativeMonomial>> rewrite_to_monomial(const CommutativeMonomial& m) const {
        if (!general_) {
            auto r = rewrite(m);
            if (!r) return fail(std::move(r.error()));
            return std::optional<CommutativeMonomial>(std::move(*r));
        }
        auto terms = general_->rewrite(m);
        if (!terms) return fail(std::move(terms.error()));
        if (terms->size() != 1 || !is_unit_coefficient(terms->front().second)) {
            return std::optional<CommutativeMonomial>{};
        }
        return std::optional<CommutativeMonomial>(std::move(terms->front().first));
    }

private:
    RewritingStrategy strategy_ = RewritingStrategy::None;
    std::shared_ptr<const RuleSet<Commutativity::commutative>> rules_;
    std::shared_ptr<const GeneralRuleSet<Commutativity::commutative>> general_;  // null: plain
};

// A coefficient of the rules in a relaxation of scalar type C: a real
// relaxation has rules with zero imaginary parts only.
template <Coefficient C>
C rule_coefficient(const Complex& c) {
    if constexpr (is_complex_v<C>) {
        return c;
    } else {
        return c.real();
    }
}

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
        if (engine.general()) {
            // Each term contributes its coefficient times each term of the
            // polynomial its monomial rewrites to.
            auto rewritten = engine.rewrite_terms(t.monomial);
            if (!rewritten) return fail(std::move(rewritten.error()));
            for (auto& [w, c] : *rewritten) {
                contributions.push_back({std::move(w), multiply_coefficients(t.coefficient, rule_coefficient<C>(c))});
            }
            continue;
        }
        auto rewritten = engine.rewrite(t.monomial);
        if (!rewritten) return fail(std::move(rewritten.error()));
        contributions.push_back({std::move(*rewritten), t.coefficient});
    }
    P result(canonical, fold_contributions(std::move(contributions), FoldRule::merge));
    log::trace(log::polynomial_target, [&] { return "Rewrote polynomial into " + result.text() + "."; });
    return result;
}

}  // namespace kalvorin
