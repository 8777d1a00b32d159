// RewriteEngine: rule compilation and the automaton-driven greedy loop.
#include "relaxation/rewrite_engine.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>

namespace kalvorin {

namespace {

using Op = NonCommutativeOperator;

constexpr std::uint32_t no_rule = std::numeric_limits<std::uint32_t>::max();
// The automaton handles words up to this length; longer ones decline.
constexpr std::size_t fast_word_capacity = 64;
// Past this many substitutions the fast path declines and the algebra's loop
// (with its own non-termination limits and messages) takes over.
constexpr std::size_t fast_step_limit = 4096;
// Transition tables above this many cells are not built.
constexpr std::size_t max_automaton_cells = std::size_t{1} << 22;

bool merges(Op left, Op right) { return left.is_projector() && left.same_except_moment_matrix_id(right); }

}  // namespace

// The rules in rule order and an Aho-Corasick automaton over their non-empty
// left words. Symbol 0 stands for every operator that occurs in no left word.
struct RewriteEngine<Commutativity::noncommutative>::Compiled {
    std::vector<Op> alphabet;  // ascending; symbol of alphabet[s] is s + 1
    std::size_t symbols = 1;   // alphabet size + 1

    std::vector<std::uint32_t> lhs_length;
    std::vector<std::uint32_t> rhs_begin;  // into rhs_ops / rhs_symbols
    std::vector<std::uint32_t> rhs_length;
    std::vector<MomentMatrixId> rhs_id;
    std::vector<Op> rhs_ops;
    std::vector<std::uint16_t> rhs_symbols;
    std::uint32_t first_identity_rule = no_rule;

    std::vector<std::uint32_t> delta;  // state * symbols + symbol -> state
    std::vector<std::uint32_t> best;   // lowest rule number ending in this state

    std::uint16_t symbol_of(Op op) const {
        auto at = std::lower_bound(alphabet.begin(), alphabet.end(), op);
        if (at == alphabet.end() || *at != op) return 0;
        return static_cast<std::uint16_t>(at - alphabet.begin() + 1);
    }

    // Builds the automaton; false if it would be too large to be worth it.
    bool build(const std::vector<std::pair<const NonCommutativeMonomial*, const NonCommutativeMonomial*>>& ordered) {
        for (const auto& [lhs, rhs] : ordered) {
            for (Op op : lhs->operators()) alphabet.push_back(op);
        }
        std::sort(alphabet.begin(), alphabet.end());
        alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
        if (alphabet.size() >= std::numeric_limits<std::uint16_t>::max()) return false;
        symbols = alphabet.size() + 1;

        std::size_t total_lhs = 1;
        for (const auto& [lhs, rhs] : ordered) total_lhs += lhs->length();
        if (total_lhs * symbols > max_automaton_cells) return false;

        // Trie of the left words.
        constexpr std::uint32_t absent = no_rule;
        std::vector<std::uint32_t> child(symbols, absent);
        best.assign(1, no_rule);
        for (std::uint32_t r = 0; r < ordered.size(); ++r) {
            const NonCommutativeMonomial& lhs = *ordered[r].first;
            const NonCommutativeMonomial& rhs = *ordered[r].second;
            lhs_length.push_back(static_cast<std::uint32_t>(lhs.length()));
            rhs_begin.push_back(static_cast<std::uint32_t>(rhs_ops.size()));
            rhs_length.push_back(static_cast<std::uint32_t>(rhs.length()));
            rhs_id.push_back(rhs.moment_matrix_id());
            for (Op op : rhs.operators()) {
                rhs_ops.push_back(op);
                rhs_symbols.push_back(symbol_of(op));
            }
            if (lhs.is_identity()) {
                if (first_identity_rule == no_rule) first_identity_rule = r;
                continue;
            }
            std::uint32_t state = 0;
            for (Op op : lhs.operators()) {
                const std::size_t cell = state * symbols + symbol_of(op);
                if (child[cell] == absent) {
                    child[cell] = static_cast<std::uint32_t>(best.size());
                    best.push_back(no_rule);
                    child.resize(child.size() + symbols, absent);
                }
                state = child[cell];
            }
            best[state] = std::min(best[state], r);
        }

        // Breadth-first completion into a transition table; each state's best
        // rule is the lowest among the left words that end there, its own or
        // through its failure links.
        const std::size_t states = best.size();
        delta.assign(states * symbols, 0);
        std::vector<std::uint32_t> failure(states, 0);
        std::deque<std::uint32_t> queue;
        for (std::size_t s = 0; s < symbols; ++s) {
            if (child[s] != absent) {
                delta[s] = child[s];
                failure[child[s]] = 0;
                queue.push_back(child[s]);
            }
        }
        while (!queue.empty()) {
            const std::uint32_t state = queue.front();
            queue.pop_front();
            best[state] = std::min(best[state], best[failure[state]]);
            for (std::size_t s = 0; s < symbols; ++s) {
                const std::uint32_t next = child[state * symbols + s];
                if (next != absent) {
                    failure[next] = delta[failure[state] * symbols + s];
                    delta[state * symbols + s] = next;
                    queue.push_back(next);
                } else {
                    delta[state * symbols + s] = delta[failure[state] * symbols + s];
                }
            }
        }
        // No left word contains an unknown operator.
        for (std::size_t state = 0; state < states; ++state) delta[state * symbols] = 0;
        return true;
    }
};

RewriteEngine<Commutativity::noncommutative>::RewriteEngine()
    : rules_(std::make_shared<RuleSet<Commutativity::noncommutative>>()) {}

RewriteEngine<Commutativity::noncommutative>::RewriteEngine(
    const SubstitutionMap<Commutativity::noncommutative>& substitutions, RewritingStrategy strategy)
    : strategy_(strategy), rules_(std::make_shared<RuleSet<Commutativity::noncommutative>>(substitutions)) {
    if (strategy_ == RewritingStrategy::None) return;
    // Rule order: a stable sort of the map by degree(right) - degree(left),
    // both 8-bit degrees, the difference signed 16-bit.
    std::vector<std::pair<const NonCommutativeMonomial*, const NonCommutativeMonomial*>> ordered;
    ordered.reserve(substitutions.size());
    for (const auto& [lhs, rhs] : substitutions) ordered.emplace_back(&lhs, &rhs);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        const auto key = [](const auto& rule) {
            return static_cast<std::int16_t>(static_cast<std::int16_t>(rule.second->degree()) -
                                             static_cast<std::int16_t>(rule.first->degree()));
        };
        return key(a) < key(b);
    });
    auto compiled = std::make_shared<Compiled>();
    if (compiled->build(ordered)) compiled_ = std::move(compiled);
}

Result<NonCommutativeMonomial> RewriteEngine<Commutativity::noncommutative>::rewrite(
    const NonCommutativeMonomial& m) const {
    if (strategy_ == RewritingStrategy::None) return m;
    if (compiled_ && m.length() <= fast_word_capacity) {
        ScratchWord word(m.operators());
        if (try_fast(word, m.moment_matrix_id())) {
            return NonCommutativeMonomial(canonical, NonCommutativeMonomial::Word(word.span()), m.moment_matrix_id());
        }
    }
    return rules_->rewrite_greedy(m);
}

Result<void> RewriteEngine<Commutativity::noncommutative>::rewrite_in_place(ScratchWord& word,
                                                                             MomentMatrixId id) const {
    if (strategy_ == RewritingStrategy::None) return {};
    if (compiled_ && word.size() <= fast_word_capacity && try_fast(word, id)) return {};
    auto rewritten = rules_->rewrite_greedy(NonCommutativeMonomial(canonical, NonCommutativeMonomial::Word(word.span()), id));
    if (!rewritten) return fail(std::move(rewritten.error()));
    word.assign(rewritten->operators().data(), rewritten->operators().data() + rewritten->length());
    return {};
}

bool RewriteEngine<Commutativity::noncommutative>::try_fast(ScratchWord& word, MomentMatrixId id) const {
    const Compiled& c = *compiled_;
    std::array<Op, fast_word_capacity> ops;
    std::array<std::uint16_t, fast_word_capacity> sym;
    // Per position: automaton state after it, and the best (rule, end) seen
    // up to it, so a scan can resume where the last substitution began.
    std::array<std::uint32_t, fast_word_capacity> state_at;
    std::array<std::uint32_t, fast_word_capacity> best_at;
    std::array<std::uint32_t, fast_word_capacity> best_end_at;
    std::array<Op, fast_word_capacity> tail;
    std::array<std::uint16_t, fast_word_capacity> tail_sym;

    std::size_t n = word.size();
    if (n > fast_word_capacity) return false;
    for (std::size_t k = 0; k < n; ++k) {
        ops[k] = word[k];
        sym[k] = c.symbol_of(word[k]);
    }
    std::size_t resume = 0;
    for (std::size_t steps = 0;; ++steps) {
        std::uint32_t state = resume ? state_at[resume - 1] : 0;
        std::uint32_t best = resume ? best_at[resume - 1] : no_rule;
        std::uint32_t best_end = resume ? best_end_at[resume - 1] : 0;
        for (std::size_t pos = resume; pos < n; ++pos) {
            state = c.delta[state * c.symbols + sym[pos]];
            const std::uint32_t r = c.best[state];
            // A strictly lower rule only: the first end seen for a rule is its
            // leftmost occurrence (all its occurrences have one length).
            if (r < best) {
                best = r;
                best_end = static_cast<std::uint32_t>(pos);
            }
            state_at[pos] = state;
            best_at[pos] = best;
            best_end_at[pos] = best_end;
        }
        // An identity left side matches every word at 0; if it comes first in
        // rule order it is the rule applied, and that never ends.
        if (c.first_identity_rule < best) return false;
        if (best == no_rule) break;
        if (steps >= fast_step_limit) return false;

        const std::size_t lhs_len = c.lhs_length[best];
        const std::size_t start = best_end + 1 - lhs_len;
        const std::size_t rhs_len = c.rhs_length[best];
        const Op* rhs = c.rhs_ops.data() + c.rhs_begin[best];
        const std::uint16_t* rhs_sym = c.rhs_symbols.data() + c.rhs_begin[best];

        // (prefix × R): an empty side makes the indices meet, otherwise the
        // two operators at the joint; a mismatch is a failing product.
        if (start == 0 || rhs_len == 0) {
            if (id != c.rhs_id[best]) return false;
        } else if (ops[start - 1].moment_matrix_id() != rhs[0].moment_matrix_id()) {
            return false;
        }
        const std::size_t suffix_begin = start + lhs_len;
        const std::size_t suffix_len = n - suffix_begin;
        std::copy(ops.begin() + static_cast<std::ptrdiff_t>(suffix_begin), ops.begin() + static_cast<std::ptrdiff_t>(n),
                  tail.begin());
        std::copy(sym.begin() + static_cast<std::ptrdiff_t>(suffix_begin), sym.begin() + static_cast<std::ptrdiff_t>(n),
                  tail_sym.begin());

        std::size_t length = start;
        std::size_t r0 = 0;
        if (start > 0 && rhs_len > 0 && merges(ops[start - 1], rhs[0])) r0 = 1;
        if (length + (rhs_len - r0) + suffix_len > fast_word_capacity) return false;
        for (std::size_t k = r0; k < rhs_len; ++k, ++length) {
            ops[length] = rhs[k];
            sym[length] = rhs_sym[k];
        }
        // (prefix × R) × suffix: the left product carries index `id`, so only
        // the joint operators can disagree.
        std::size_t s0 = 0;
        if (length > 0 && suffix_len > 0) {
            if (ops[length - 1].moment_matrix_id() != tail[0].moment_matrix_id()) return false;
            if (merges(ops[length - 1], tail[0])) s0 = 1;
        }
        for (std::size_t k = s0; k < suffix_len; ++k, ++length) {
            ops[length] = tail[k];
            sym[length] = tail_sym[k];
        }
        n = length;
        resume = start;
    }
    word.assign(ops.data(), ops.data() + n);
    return true;
}

RewriteEngine<Commutativity::commutative>::RewriteEngine()
    : rules_(std::make_shared<RuleSet<Commutativity::commutative>>()) {}

RewriteEngine<Commutativity::commutative>::RewriteEngine(
    const SubstitutionMap<Commutativity::commutative>& substitutions, RewritingStrategy strategy)
    : strategy_(strategy), rules_(std::make_shared<RuleSet<Commutativity::commutative>>(substitutions)) {}

}  // namespace kalvorin
