// Substitution rewriting: compiled rule sets and the greedy loop.
#include "rewriting/rewriting.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace kalvorin {

namespace {

// Rules that shrink a monomial most come first; equal keys keep map order.
// The key is a signed 16-bit difference of two 8-bit degrees.
template <class M>
std::vector<std::pair<const M*, const M*>> rules_in_rule_order(const std::map<M, M>& substitutions) {
    std::vector<std::pair<const M*, const M*>> rules;
    rules.reserve(substitutions.size());
    for (const auto& [lhs, rhs] : substitutions) rules.emplace_back(&lhs, &rhs);
    // The key is degree(right) − degree(left). For example, x·y·z → x has key 1 − 3 = −2 and sorts
    // before x → y with key 0. Shrinking rules are therefore tried first.
    auto key = [](const std::pair<const M*, const M*>& rule) {
        return static_cast<std::int16_t>(static_cast<std::int16_t>(rule.second->degree()) -
                                         static_cast<std::int16_t>(rule.first->degree()));
    };
    // The pointers point into `substitutions`. Each compile copies the monomials it keeps, so the
    // map only has to outlive the constructor call.
    std::stable_sort(rules.begin(), rules.end(), [&key](const auto& a, const auto& b) { return key(a) < key(b); });
    return rules;
}

template <class M>
std::string identity_rule_message(const M& lhs) {
    return "Substitution rule with the identity monomial " + lhs.text() + " as its left side would rewrite forever.";
}

template <class M>
std::string step_limit_message(const M& m) {
    return "Rewriting " + m.text() + " did not terminate: more than " + std::to_string(rewrite_step_limit) +
           " substitutions were applied.";
}

template <class M>
std::string length_limit_message(const M& m) {
    return "Rewriting " + m.text() + " did not terminate: the word grew beyond " +
           std::to_string(rewrite_word_length_limit) + " operators.";
}

}  // namespace

// ---------------------------------------------------------------------------
// Non-commutative rules

RuleSet<Commutativity::noncommutative>::RuleSet(const SubstitutionMap<Commutativity::noncommutative>& substitutions) {
    // The rules are compiled in the sorted order that rules_in_rule_order gives: most shrinking
    // first, map order among ties.
    compile(rules_in_rule_order(substitutions));
}

// The rules are taken in exactly the given order with no sort. GeneralRuleSet passes its own
// already sorted rules here.
RuleSet<Commutativity::noncommutative>::RuleSet(
    in_rule_order_t, const std::vector<std::pair<NonCommutativeMonomial, NonCommutativeMonomial>>& ordered) {
    std::vector<std::pair<const NonCommutativeMonomial*, const NonCommutativeMonomial*>> pointers;
    pointers.reserve(ordered.size());
    // These pointers into `ordered` stay valid through compile, which copies every monomial it
    // keeps.
    for (const auto& [lhs, rhs] : ordered) pointers.emplace_back(&lhs, &rhs);
    compile(pointers);
}

void RuleSet<Commutativity::noncommutative>::compile(
    const std::vector<std::pair<const NonCommutativeMonomial*, const NonCommutativeMonomial*>>& ordered) {
    lhs_.reserve(ordered.size());
    rhs_.reserve(ordered.size());
    rules_.reserve(ordered.size());
    // A value equal to the rule count means there is no identity rule. Only the first identity
    // rule seen replaces it.
    first_identity_rule_ = static_cast<std::uint32_t>(ordered.size());
    for (const auto& [lhs, rhs] : ordered) {
        if (lhs->is_identity() && first_identity_rule_ == ordered.size()) {
            first_identity_rule_ = static_cast<std::uint32_t>(rules_.size());
        }
        // All left sides live in one flat array, lhs_operators_. A rule stores only the offset and
        // length of its slice.
        rules_.push_back({static_cast<std::uint32_t>(lhs_operators_.size()), static_cast<std::uint32_t>(lhs->length())});
        lhs_operators_.insert(lhs_operators_.end(), lhs->operators().begin(), lhs->operators().end());
        lhs_.push_back(*lhs);
        rhs_.push_back(*rhs);
    }
    // Only rules before the first identity rule can ever be chosen: that
    // rule matches every word, at position 0.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> by_first;
    // Every rule before the first identity rule has a non-empty left side, so its first operator
    // at lhs_begin exists.
    for (std::uint32_t id = 0; id < first_identity_rule_; ++id) {
        by_first.emplace_back(lhs_operators_[rules_[id].lhs_begin].key(), id);
    }
    // Pairs sort by first-operator key and then by rule number, so each group in candidates_ runs
    // in ascending rule number. find_match relies on that order.
    std::sort(by_first.begin(), by_first.end());
    candidates_.reserve(by_first.size());
    for (const auto& [first, id] : by_first) {
        // A new range starts each time the key changes. For example, keys 5, 5, 9 on rules 0, 2, 1
        // give 5 → candidates [0, 2) and 9 → candidates [2, 3).
        if (first_operators_.empty() || first_operators_.back().first != first) {
            const auto at = static_cast<std::uint32_t>(candidates_.size());
            first_operators_.push_back({first, at, at});
        }
        candidates_.push_back(id);
        ++first_operators_.back().end;
    }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> RuleSet<Commutativity::noncommutative>::find_match(
    std::span<const NonCommutativeOperator> word) const {
    // Scanning positions left to right and keeping the smallest rule number
    // seen finds the first rule in rule order at its leftmost occurrence:
    // the answer of trying every rule in turn, without visiting rules whose
    // first operator is absent.
    std::uint32_t best = first_identity_rule_;
    std::uint32_t best_position = 0;
    const auto n = static_cast<std::uint32_t>(word.size());
    // The scan stops early once rule 0 has matched, since no smaller rule number exists.
    for (std::uint32_t p = 0; p < n && best > 0; ++p) {
        const std::uint64_t key = word[p].key();
        // first_operators_ is sorted by key, so a binary search finds the group of rules starting
        // with this operator.
        auto range = std::lower_bound(first_operators_.begin(), first_operators_.end(), key,
                                      [](const FirstOperatorRange& r, std::uint64_t k) { return r.first < k; });
        if (range == first_operators_.end() || range->first != key) continue;
        // Candidates are in ascending order, so once id reaches best, no later candidate can
        // improve on it.
        for (std::uint32_t c = range->begin; c < range->end; ++c) {
            const std::uint32_t id = candidates_[c];
            if (id >= best) break;
            const Rule& rule = rules_[id];
            // A left side longer than the rest of the word (n − p operators) cannot occur at this
            // position.
            if (rule.lhs_length > n - p) continue;
            const NonCommutativeOperator* lhs = lhs_operators_.data() + rule.lhs_begin;
            // The first operator counts as matched through the key lookup; only the remaining
            // lhs_length − 1 operators are compared.
            if (std::equal(lhs + 1, lhs + rule.lhs_length, word.begin() + p + 1)) {
                best = id;
                best_position = p;
                // A later position replaces this one only with a strictly smaller rule number.
                // Each rule therefore keeps its leftmost occurrence.
                break;
            }
        }
    }
    // If nothing matched and an identity rule exists, best is still first_identity_rule_ at
    // position 0. That identity rule is returned rather than "no match".
    if (best == rules_.size()) return std::nullopt;
    return std::pair{best, best_position};
}

Result<NonCommutativeMonomial> RuleSet<Commutativity::noncommutative>::rewrite_greedy(
    const NonCommutativeMonomial& m) const {
    const MomentMatrixId k = m.moment_matrix_id();
    NonCommutativeMonomial::Word current = m.word();
    // `next` is kept across steps and refilled by assign each time. After the swap it holds the
    // previous word.
    NonCommutativeMonomial::Word next;
    for (std::size_t steps = 0;; ++steps) {
        const auto match = find_match(current);
        if (!match) return NonCommutativeMonomial(canonical, std::move(current), k);
        // The limit is checked only after a match is found. A word that becomes final on exactly
        // the limit step is still returned, so at most rewrite_step_limit substitutions are
        // applied.
        if (steps == rewrite_step_limit) return fail(step_limit_message(m));
        const auto [id, position] = *match;
        const Rule& rule = rules_[id];
        const NonCommutativeMonomial& rhs = rhs_[id];
        // (prefix × R) × suffix, with prefix and suffix carrying index k.
        next.assign(current.begin(), current.begin() + position);
        // The right side may carry its own moment matrix index. multiply_words_into combines it
        // with k and reports any failure to combine.
        if (auto joined = detail::multiply_words_into(next, k, rhs.operators(), rhs.moment_matrix_id()); !joined) {
            return fail(std::move(joined.error()));
        }
        const std::span<const NonCommutativeOperator> suffix(current.begin() + position + rule.lhs_length,
                                                             current.end());
        if (auto joined = detail::multiply_words_into(next, k, suffix, k); !joined) {
            return fail(std::move(joined.error()));
        }
        // A length-0 left side would match every word forever, so it fails. The check runs only
        // after both products succeeded, so a product error takes precedence.
        if (rule.lhs_length == 0) return fail(identity_rule_message(lhs_[id]));
        std::swap(current, next);
        // The length limit applies to the word after each step, not only to the final one.
        if (current.size() > rewrite_word_length_limit) return fail(length_limit_message(m));
    }
}

// ---------------------------------------------------------------------------
// Commutative rules

namespace {

// One of 64 bits per variable: a rule whose variables are not all among
// the monomial's cannot match, which the masks tell in one instruction.
std::uint64_t variable_bit(CommutativeOperator x) {
    // The top 6 bits of the product pick one of the 64 mask bits. Distinct variables can share a
    // bit, so the mask only rules rules out; divides decides.
    return std::uint64_t{1} << ((x.key() * 0x9E3779B97F4A7C15ull) >> 58);
}

std::uint64_t variable_mask(const CommutativeMonomial& m) {
    std::uint64_t mask = 0;
    for (const auto& e : m.exponents()) mask |= variable_bit(e.variable);
    return mask;
}

// Every variable of `lhs` occurs in `current` with at least its exponent.
bool divides(const CommutativeMonomial& lhs, const CommutativeMonomial& current) {
    // Both exponent lists are merged in ascending variable order. The walk depends on each list
    // being sorted by variable.
    const ExponentEntry* c = current.exponents().begin();
    const ExponentEntry* c_end = current.exponents().end();
    for (const auto& e : lhs.exponents()) {
        while (c != c_end && c->variable < e.variable) ++c;
        if (c == c_end || c->variable != e.variable || c->exponent < e.exponent) return false;
        ++c;
    }
    return true;
}

// current with lhs's exponents removed (entries reaching 0 dropped), with
// lhs's moment matrix index.
CommutativeMonomial quotient(const CommutativeMonomial& current, const CommutativeMonomial& lhs) {
    // This is only called after divides(lhs, current) has held, so each subtraction leaves a
    // positive exponent or exactly 0. For example, x³y ÷ xy = x².
    CommutativeMonomial::ExponentMap left;
    left.reserve(current.exponents().size());
    const ExponentEntry* l = lhs.exponents().begin();
    const ExponentEntry* l_end = lhs.exponents().end();
    for (const auto& e : current.exponents()) {
        if (l != l_end && l->variable == e.variable) {
            // Equal exponents cancel to 0, so the variable is left out of the result.
            if (e.exponent != l->exponent) left.push_back({e.variable, static_cast<Exponent>(e.exponent - l->exponent)});
            ++l;
        } else {
            left.push_back(e);
        }
    }
    return CommutativeMonomial(canonical, std::move(left), lhs.moment_matrix_id());
}

}  // namespace

RuleSet<Commutativity::commutative>::RuleSet(const SubstitutionMap<Commutativity::commutative>& substitutions) {
    compile(rules_in_rule_order(substitutions));
}

RuleSet<Commutativity::commutative>::RuleSet(
    in_rule_order_t, const std::vector<std::pair<CommutativeMonomial, CommutativeMonomial>>& ordered) {
    std::vector<std::pair<const CommutativeMonomial*, const CommutativeMonomial*>> pointers;
    pointers.reserve(ordered.size());
    for (const auto& [lhs, rhs] : ordered) pointers.emplace_back(&lhs, &rhs);
    compile(pointers);
}

void RuleSet<Commutativity::commutative>::compile(
    const std::vector<std::pair<const CommutativeMonomial*, const CommutativeMonomial*>>& ordered) {
    lhs_.reserve(ordered.size());
    rhs_.reserve(ordered.size());
    rules_.reserve(ordered.size());
    first_blocking_rule_ = static_cast<std::uint32_t>(ordered.size());
    for (const auto& [lhs, rhs] : ordered) {
        // A rule that changes the moment matrix index, or whose left side is the identity, is
        // blocking. The first such rule bounds the search in rewrite_greedy and first_match.
        const bool blocking = lhs->moment_matrix_id() != rhs->moment_matrix_id() || lhs->is_identity();
        if (blocking && first_blocking_rule_ == ordered.size()) {
            first_blocking_rule_ = static_cast<std::uint32_t>(rules_.size());
        }
        rules_.push_back({variable_mask(*lhs)});
        lhs_.push_back(*lhs);
        rhs_.push_back(*rhs);
    }
}

Result<CommutativeMonomial> RuleSet<Commutativity::commutative>::rewrite_greedy(const CommutativeMonomial& m) const {
    CommutativeMonomial current = m;
    for (std::size_t steps = 0;; ++steps) {
        const std::uint64_t mask = variable_mask(current);
        std::uint32_t id = 0;
        // Only rules before the first blocking rule are tested. If none matches, id stops at
        // first_blocking_rule_.
        for (; id < first_blocking_rule_; ++id) {
            if ((rules_[id].variable_mask & ~mask) == 0 && divides(lhs_[id], current)) break;
        }
        // id equals rules_.size() only when there is no blocking rule. Otherwise the first
        // blocking rule is taken even though its left side was never tested against current.
        if (id == rules_.size()) return current;
        const CommutativeMonomial& lhs = lhs_[id];
        const CommutativeMonomial& rhs = rhs_[id];
        // Substituting across moment matrix indices is refused with a message naming both sides
        // and both indices.
        if (lhs.moment_matrix_id() != rhs.moment_matrix_id()) {
            std::string message = "Cannot substitute monomial ";
            lhs.append_text(message);
            message += " with moment matrix index ";
            message += std::to_string(lhs.moment_matrix_id());
            message += " to monomial ";
            rhs.append_text(message);
            message += " with moment matrix index ";
            message += std::to_string(rhs.moment_matrix_id());
            message += '.';
            return fail(std::move(message));
        }
        if (steps == rewrite_step_limit) return fail(step_limit_message(m));
        // The left side's exponents are removed from current and the right side is multiplied in.
        // For example, with x² → y, x³z becomes x·z·y.
        auto product = multiply_consuming_left(quotient(current, lhs), rhs);
        if (!product) return fail(std::move(product.error()));
        // An identity left side fails after the product is formed, so a multiplication error is
        // reported first.
        if (lhs.is_identity()) return fail(identity_rule_message(lhs));
        current = std::move(*product);
    }
}

// The scan is the same as in rewrite_greedy. When no earlier rule matches, the first blocking rule
// is returned if there is one.
std::optional<std::uint32_t> RuleSet<Commutativity::commutative>::first_match(const CommutativeMonomial& m) const {
    const std::uint64_t mask = variable_mask(m);
    std::uint32_t id = 0;
    for (; id < first_blocking_rule_; ++id) {
        if ((rules_[id].variable_mask & ~mask) == 0 && divides(lhs_[id], m)) break;
    }
    if (id == rules_.size()) return std::nullopt;
    return id;
}

// ---------------------------------------------------------------------------
// General rules

namespace {

template <class M>
std::string term_limit_message(const M& m) {
    return "Rewriting " + m.text() + " did not terminate: more than " + std::to_string(rewrite_term_limit) +
           " terms were produced.";
}

// Adds c to the term of `w` in `terms`; an exact cancellation removes it.
template <class M>
void add_term(std::map<M, Complex>& terms, M&& w, const Complex& c) {
    // A new monomial takes c as is. An existing one has c added, and the entry is erased when the
    // sum is zero.
    auto [at, inserted] = terms.try_emplace(std::move(w), c);
    if (inserted) return;
    at->second += c;
    if (is_zero(at->second)) terms.erase(at);
}

}  // namespace

template <Commutativity K>
GeneralRuleSet<K>::GeneralRuleSet(const RuleMap<K>& rules) {
    // Rule order: a stable sort of the map by degree(right) - degree(left),
    // as a signed 16-bit difference of 8-bit degrees.
    std::vector<std::pair<const M*, const RuleRightSide<K>*>> ordered;
    ordered.reserve(rules.size());
    for (const auto& [lhs, rhs] : rules) ordered.emplace_back(&lhs, &rhs);
    // The key is the same one rules_in_rule_order uses, so general rules are tried in the same
    // order as plain substitutions.
    auto key = [](const auto& rule) {
        return static_cast<std::int16_t>(static_cast<std::int16_t>(rule.second->degree()) -
                                         static_cast<std::int16_t>(rule.first->degree()));
    };
    std::stable_sort(ordered.begin(), ordered.end(), [&key](const auto& a, const auto& b) { return key(a) < key(b); });
    std::vector<std::pair<M, M>> matching;
    matching.reserve(ordered.size());
    for (const auto& [lhs, rhs] : ordered) {
        lhs_.push_back(*lhs);
        std::vector<std::pair<M, Complex>> terms;
        // Each right-side term is stored as a monomial with a complex coefficient, whatever the
        // rule map's own coefficient type.
        for (const auto& t : *rhs) terms.emplace_back(t.monomial, t.coefficient);
        rhs_.push_back(std::move(terms));
        // The matcher only looks at left sides; a right side of the left
        // side's index keeps it from treating the rule as blocking.
        matching.emplace_back(*lhs, M::identity(lhs->moment_matrix_id()));
    }
    // The matcher receives the rules already in order, so in_rule_order skips a second sort and
    // rule numbers agree with lhs_ and rhs_.
    matcher_ = RuleSet<K>(in_rule_order, matching);
}

template <Commutativity K>
Result<RewrittenTerms<K>> GeneralRuleSet<K>::rewrite(const M& m) const {
    // pending is keyed by monomial, so terms that reach the same monomial merge, and may cancel,
    // before being rewritten.
    std::map<M, Complex> pending;
    std::map<M, Complex> finished;
    pending.emplace(m, Complex{1.0, 0.0});
    std::size_t steps = 0;
    while (!pending.empty()) {
        // The smallest pending monomial is taken out as a node, so its key can be moved into
        // finished without a copy.
        auto node = pending.extract(pending.begin());
        const M& current = node.key();
        const Complex coefficient = node.mapped();
        std::uint32_t id;
        if constexpr (K == Commutativity::noncommutative) {
            const auto match = matcher_.first_match(current.operators());
            if (!match) {
                add_term(finished, std::move(node.key()), coefficient);
                continue;
            }
            id = match->first;
            // An identity left side would match forever, so it fails before any expansion.
            if (lhs_[id].is_identity()) return fail(identity_rule_message(lhs_[id]));
            // Each monomial rewritten counts as one step, whatever the number of terms its right
            // side produces.
            if (++steps > rewrite_step_limit) return fail(step_limit_message(m));
            const std::size_t position = match->second;
            const auto operators = current.operators();
            const MomentMatrixId k = current.moment_matrix_id();
            const std::span<const NonCommutativeOperator> suffix(operators.begin() + position + lhs_[id].length(),
                                                                 operators.end());
            // Each right-side term w with coefficient c adds prefix·w·suffix with coefficient × c
            // back into pending for further rewriting.
            for (const auto& [w, c] : rhs_[id]) {
                NonCommutativeMonomial::Word word(operators.subspan(0, position));
                if (auto ok = detail::multiply_words_into(word, k, w.operators(), w.moment_matrix_id()); !ok) {
                    return fail(std::move(ok.error()));
                }
                if (auto ok = detail::multiply_words_into(word, k, suffix, k); !ok) return fail(std::move(ok.error()));
                if (word.size() > rewrite_word_length_limit) return fail(length_limit_message(m));
                add_term(pending, NonCommutativeMonomial(canonical, std::move(word), k),
                         complex_multiply(coefficient, c));
            }
        } else {
            const auto match = matcher_.first_match(current);
            if (!match) {
                add_term(finished, std::move(node.key()), coefficient);
                continue;
            }
            id = *match;
            if (lhs_[id].is_identity()) return fail(identity_rule_message(lhs_[id]));
            if (++steps > rewrite_step_limit) return fail(step_limit_message(m));
            // The quotient carries the left side's index; multiply then joins it with each
            // right-side term.
            const CommutativeMonomial rest = quotient(current, lhs_[id]);
            for (const auto& [w, c] : rhs_[id]) {
                auto product = multiply(rest, w);
                if (!product) return fail(std::move(product.error()));
                add_term(pending, std::move(*product), complex_multiply(coefficient, c));
            }
        }
        // The bound covers pending and finished terms together and is checked after every
        // expansion.
        if (pending.size() + finished.size() > rewrite_term_limit) return fail(term_limit_message(m));
    }
    // finished is a map, so the terms are handed over in ascending monomial order.
    return RewrittenTerms<K>(std::make_move_iterator(finished.begin()), std::make_move_iterator(finished.end()));
}

// Explicit instantiation for both commutativities provides the member definitions to other
// translation units.
template class GeneralRuleSet<Commutativity::noncommutative>;
template class GeneralRuleSet<Commutativity::commutative>;

}  // namespace kalvorin
