// RewriteEngine: rule compilation and the automaton-driven greedy loop.
#include "relaxation/rewrite_engine.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <type_traits>

namespace kalvorin {

namespace {

using Op = NonCommutativeOperator;

constexpr std::uint32_t no_rule = std::numeric_limits<std::uint32_t>::max();
// The automaton handles words up to this length; longer ones decline.
constexpr std::size_t fast_word_capacity = 64;
// Past this many substitutions the fast path declines and the algebra's loop
// (with its own non-termination limits and messages) takes over.
constexpr std::size_t fast_step_limit = 4096;
// A match is stored as rule << 6, so that one unsigned minimum over
// (match | position) finds the lowest rule at its leftmost end; positions
// fit in 6 bits (fast_word_capacity), rule numbers in the other 26.
constexpr std::uint32_t no_match = ~std::uint32_t{63};
constexpr std::size_t max_fast_rules = (std::size_t{1} << 26) - 1;
static_assert(64 == std::size_t{1} << 6);
// Transition tables above this many cells are not built.
constexpr std::size_t max_automaton_cells = std::size_t{1} << 22;

bool merges(Op left, Op right) { return left.is_projector() && left.same_except_moment_matrix_id(right); }

// What a rule's right side is, for the automaton: one monomial with factor
// one, nothing (zero), one monomial with another factor, or several terms.
enum class RuleKind : std::uint8_t { plain, zero, scaled, polynomial };

// One rule as the automaton compiles it; `rhs` is null for zero and
// polynomial right sides.
struct CompiledRule {
    const NonCommutativeMonomial* lhs;
    const NonCommutativeMonomial* rhs;
    RuleKind kind = RuleKind::plain;
    Complex factor{1.0, 0.0};
};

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
    // Some rule is not plain: the greedy loop then reads kind and factor.
    bool general = false;
    std::vector<RuleKind> kind;
    std::vector<Complex> factor;

    std::vector<std::uint32_t> delta;  // state * symbols + symbol -> state
    std::vector<std::uint32_t> best;   // lowest rule number ending in this state
    // The scan's table: at (state * symbols + symbol), the next state's row
    // offset (next * symbols) in the low half and its best rule's match code
    // in the high half, so that each position costs one load.
    std::vector<std::uint64_t> step;

    // Open-addressing table from operator key to symbol (0 marks an empty slot).
    struct SymbolSlot {
        std::uint64_t key = 0;
        std::uint16_t symbol = 0;
    };
    std::vector<SymbolSlot> symbol_slots;

    static std::size_t slot_of(std::uint64_t key, std::size_t mask) {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
    }

    std::uint16_t symbol_of(Op op) const {
        const std::size_t mask = symbol_slots.size() - 1;
        for (std::size_t at = slot_of(op.key(), mask);; at = (at + 1) & mask) {
            const SymbolSlot& s = symbol_slots[at];
            if (s.symbol == 0) return 0;
            if (s.key == op.key()) return s.symbol;
        }
    }

    // Builds the automaton; false if it would be too large to be worth it.
    bool build(const std::vector<CompiledRule>& ordered) {
        for (const auto& rule : ordered) {
            for (Op op : rule.lhs->operators()) alphabet.push_back(op);
        }
        std::sort(alphabet.begin(), alphabet.end());
        alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
        if (alphabet.size() >= std::numeric_limits<std::uint16_t>::max()) return false;
        symbols = alphabet.size() + 1;
        std::size_t table = 4;
        while (table < 2 * symbols) table *= 2;
        symbol_slots.assign(table, SymbolSlot{});
        for (std::size_t a = 0; a < alphabet.size(); ++a) {
            std::size_t at = slot_of(alphabet[a].key(), table - 1);
            while (symbol_slots[at].symbol != 0) at = (at + 1) & (table - 1);
            symbol_slots[at] = SymbolSlot{alphabet[a].key(), static_cast<std::uint16_t>(a + 1)};
        }

        if (ordered.size() > max_fast_rules) return false;
        std::size_t total_lhs = 1;
        for (const auto& rule : ordered) total_lhs += rule.lhs->length();
        if (total_lhs * symbols > max_automaton_cells) return false;

        // Trie of the left words.
        constexpr std::uint32_t absent = no_rule;
        std::vector<std::uint32_t> child(symbols, absent);
        best.assign(1, no_rule);
        for (std::uint32_t r = 0; r < ordered.size(); ++r) {
            const NonCommutativeMonomial& lhs = *ordered[r].lhs;
            kind.push_back(ordered[r].kind);
            factor.push_back(ordered[r].factor);
            if (ordered[r].kind != RuleKind::plain) general = true;
            lhs_length.push_back(static_cast<std::uint32_t>(lhs.length()));
            rhs_begin.push_back(static_cast<std::uint32_t>(rhs_ops.size()));
            const NonCommutativeMonomial* rhs = ordered[r].rhs;
            rhs_length.push_back(rhs ? static_cast<std::uint32_t>(rhs->length()) : 0u);
            rhs_id.push_back(rhs ? rhs->moment_matrix_id() : lhs.moment_matrix_id());
            if (rhs) {
                for (Op op : rhs->operators()) {
                    rhs_ops.push_back(op);
                    rhs_symbols.push_back(symbol_of(op));
                }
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
        step.resize(delta.size());
        for (std::size_t cell = 0; cell < delta.size(); ++cell) {
            const std::uint32_t rule = best[delta[cell]];
            const std::uint32_t code = rule == no_rule ? no_match : rule << 6;
            step[cell] = (std::uint64_t{code} << 32) | (std::uint64_t{delta[cell]} * symbols);
        }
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
    std::vector<CompiledRule> ordered;
    ordered.reserve(substitutions.size());
    for (const auto& [lhs, rhs] : substitutions) ordered.push_back({&lhs, &rhs});
    std::stable_sort(ordered.begin(), ordered.end(), [](const CompiledRule& a, const CompiledRule& b) {
        const auto key = [](const CompiledRule& rule) {
            return static_cast<std::int16_t>(static_cast<std::int16_t>(rule.rhs->degree()) -
                                             static_cast<std::int16_t>(rule.lhs->degree()));
        };
        return key(a) < key(b);
    });
    auto compiled = std::make_shared<Compiled>();
    if (compiled->build(ordered)) compiled_ = std::move(compiled);
}

RewriteEngine<Commutativity::noncommutative>::RewriteEngine(const RuleMap<Commutativity::noncommutative>& rules,
                                                            RewritingStrategy strategy) {
    if (all_plain(rules)) {
        *this = RewriteEngine(plain_substitutions(rules), strategy);
        return;
    }
    strategy_ = strategy;
    rules_ = std::make_shared<RuleSet<Commutativity::noncommutative>>();
    if (strategy_ == RewritingStrategy::None) return;
    auto general = std::make_shared<GeneralRuleSet<Commutativity::noncommutative>>(rules);
    // The automaton sees the rules in the general rule set's order.
    std::vector<CompiledRule> ordered;
    ordered.reserve(general->size());
    for (std::size_t r = 0; r < general->size(); ++r) {
        const auto rhs = general->rhs(r);
        CompiledRule rule{&general->lhs(r), nullptr};
        if (rhs.empty()) {
            rule.kind = RuleKind::zero;
        } else if (rhs.size() == 1) {
            rule.rhs = &rhs[0].first;
            rule.factor = rhs[0].second;
            rule.kind = is_exact_one(rule.factor) ? RuleKind::plain : RuleKind::scaled;
        } else {
            rule.kind = RuleKind::polynomial;
        }
        ordered.push_back(rule);
    }
    auto compiled = std::make_shared<Compiled>();
    if (compiled->build(ordered)) compiled_ = std::move(compiled);
    general_ = std::move(general);
}

Result<NonCommutativeMonomial> RewriteEngine<Commutativity::noncommutative>::rewrite(
    const NonCommutativeMonomial& m) const {
    if (strategy_ == RewritingStrategy::None) return m;
    if (compiled_ && m.length() <= fast_word_capacity) {
        ScratchWord word(m.operators());
        if (try_fast(word, m.moment_matrix_id(), nullptr)) {
            return NonCommutativeMonomial(canonical, NonCommutativeMonomial::Word(word.span()), m.moment_matrix_id());
        }
    }
    return rules_->rewrite_greedy(m);
}

Result<void> RewriteEngine<Commutativity::noncommutative>::rewrite_in_place(ScratchWord& word, MomentMatrixId id,
                                                                             const ScanPrefix* prefix) const {
    if (strategy_ == RewritingStrategy::None) return {};
    if (compiled_ && word.size() <= fast_word_capacity && try_fast(word, id, prefix)) return {};
    auto rewritten =
        rules_->rewrite_greedy(NonCommutativeMonomial(canonical, NonCommutativeMonomial::Word(word.span()), id));
    if (!rewritten) return fail(std::move(rewritten.error()));
    word.assign(rewritten->operators().data(), rewritten->operators().data() + rewritten->length());
    return {};
}

void RewriteEngine<Commutativity::noncommutative>::prepare(std::span<const Op> word, ScanPrefix& prefix) const {
    prefix.length = 0;
    if (strategy_ == RewritingStrategy::None || !compiled_ || word.size() > ScanPrefix::capacity) return;
    const Compiled& c = *compiled_;
    std::uint32_t row = 0;
    prefix.matched = 0;
    for (std::size_t pos = 0; pos < word.size(); ++pos) {
        prefix.ops[pos] = std::bit_cast<std::uint64_t>(word[pos]);
        prefix.symbols[pos] = c.symbol_of(word[pos]);
        const std::uint64_t e = c.step[row + prefix.symbols[pos]];
        row = static_cast<std::uint32_t>(e);
        prefix.states[pos] = row;
        prefix.matches[pos] = static_cast<std::uint32_t>(e >> 32);
        if (prefix.matches[pos] != no_match) prefix.matched |= std::uint64_t{1} << pos;
    }
    prefix.length = word.size();
}

// Per position of the word being rewritten: the operator, its symbol, the
// automaton state after it (as its table row offset), and the match code of
// the lowest rule whose left word ends there. Raw arrays: nothing needs
// initialising beyond the word's length.
struct RewriteEngine<Commutativity::noncommutative>::Work {
    std::uint64_t ops[fast_word_capacity];
    std::uint16_t sym[fast_word_capacity];
    std::uint32_t state_at[fast_word_capacity];
    std::uint32_t match[fast_word_capacity];
    // Bit p set when match[p] names a rule: the search for the lowest rule
    // visits only those positions, usually a few of the word's.
    std::uint64_t matched;
    // General rules: the product of the factors of the rules applied, and
    // whether a rule to zero was met (the word is then meaningless).
    Complex factor{1.0, 0.0};
    bool zero = false;
};

void RewriteEngine<Commutativity::noncommutative>::symbols_of(std::span<const Op> word, std::uint16_t* out) const {
    if (!compiled_) return;
    for (std::size_t k = 0; k < word.size(); ++k) out[k] = compiled_->symbol_of(word[k]);
}

std::ptrdiff_t RewriteEngine<Commutativity::noncommutative>::rewrite_product(const ScanPrefix& prefix,
                                                                            std::span<const Op> left,
                                                                            std::span<const Op> right,
                                                                            const std::uint16_t* right_symbols,
                                                                            MomentMatrixId id, Op* out,
                                                                            Complex* factor) const {
    static_assert(ScanPrefix::capacity == fast_word_capacity);
    if (strategy_ == RewritingStrategy::None || !compiled_ || prefix.length != left.size() || left.empty() ||
        right.empty()) {
        return -1;
    }
    // The junction of the product: a party mismatch is the algebra's failure
    // to report, two equal projectors merge.
    const Op last = left.back();
    if (last.moment_matrix_id() != right.front().moment_matrix_id()) return -1;
    const std::size_t r0 = merges(last, right.front()) ? 1 : 0;
    const std::size_t known = left.size();
    std::size_t n = known + right.size() - r0;
    if (n > fast_word_capacity) return -1;
    Work w;
    // A short prefix (the usual case) is copied at a fixed length, which
    // compiles to a few vector moves rather than four library calls; the
    // prefix arrays are always that long.
    constexpr std::size_t short_prefix = 16;
    static_assert(short_prefix <= ScanPrefix::capacity);
    auto copy_prefix = [&w, &prefix](std::size_t length) {
        std::memcpy(w.sym, prefix.symbols, length * sizeof(w.sym[0]));
        std::memcpy(w.state_at, prefix.states, length * sizeof(w.state_at[0]));
        std::memcpy(w.match, prefix.matches, length * sizeof(w.match[0]));
        std::memcpy(w.ops, prefix.ops, length * sizeof(w.ops[0]));
    };
    if (known <= short_prefix) {
        copy_prefix(short_prefix);
    } else {
        copy_prefix(known);
    }
    w.matched = prefix.matched;
    std::memcpy(w.ops + known, right.data() + r0, (right.size() - r0) * sizeof(w.ops[0]));
    std::memcpy(w.sym + known, right_symbols + r0, (right.size() - r0) * sizeof(w.sym[0]));
    if (!run_greedy(w, n, known, id)) return -1;
    if (factor != nullptr) {
        if (w.zero) return rewrites_to_zero;
        *factor = w.factor;
    }
    std::memcpy(static_cast<void*>(out), w.ops, n * sizeof(w.ops[0]));
    return static_cast<std::ptrdiff_t>(n);
}

bool RewriteEngine<Commutativity::noncommutative>::try_fast(ScratchWord& word, MomentMatrixId id,
                                                            const ScanPrefix* prefix) const {
    Work w;
    return try_fast(w, word, id, prefix);
}

bool RewriteEngine<Commutativity::noncommutative>::try_fast(Work& w, ScratchWord& word, MomentMatrixId id,
                                                            const ScanPrefix* prefix) const {
    static_assert(ScanPrefix::capacity == fast_word_capacity);
    static_assert(sizeof(Op) == sizeof(std::uint64_t) && std::is_trivially_copyable_v<Op>);
    const Compiled& c = *compiled_;
    std::size_t n = word.size();
    if (n > fast_word_capacity) return false;
    w.matched = 0;
    const std::size_t known = (prefix != nullptr && prefix->length <= n) ? prefix->length : 0;
    if (known > 0) {
        w.matched = prefix->matched;
        std::memcpy(w.sym, prefix->symbols, known * sizeof(w.sym[0]));
        std::memcpy(w.state_at, prefix->states, known * sizeof(w.state_at[0]));
        std::memcpy(w.match, prefix->matches, known * sizeof(w.match[0]));
    }
    const Op* input = word.data();
    std::memcpy(w.ops, input, n * sizeof(w.ops[0]));
    for (std::size_t k = known; k < n; ++k) w.sym[k] = c.symbol_of(input[k]);
    if (!run_greedy(w, n, known, id)) return false;
    word.clear();
    word.reserve(n);
    for (std::size_t k = 0; k < n; ++k) word.push_back(std::bit_cast<Op>(w.ops[k]));
    return true;
}

bool RewriteEngine<Commutativity::noncommutative>::run_greedy(Work& w, std::size_t& length, std::size_t scanned,
                                                              MomentMatrixId id) const {
    const Compiled& c = *compiled_;
    std::size_t n = length;
    std::uint64_t* ops = w.ops;
    std::uint16_t* sym = w.sym;
    std::uint32_t* state_at = w.state_at;
    std::uint32_t* match = w.match;
    auto op_at = [ops](std::size_t k) { return std::bit_cast<Op>(ops[k]); };

    // Scans from `from`, recomputing states. Past `stable_from` the symbols
    // are those the stored states were computed on, so the scan stops as soon
    // as a state agrees with the stored one: every later state agrees too.
    auto scan = [&](std::size_t from, std::size_t stable_from) {
        std::uint32_t row = from ? state_at[from - 1] : 0;
        for (std::size_t pos = from; pos < n; ++pos) {
            const std::uint64_t e = c.step[row + sym[pos]];
            row = static_cast<std::uint32_t>(e);
            if (pos >= stable_from && row == state_at[pos]) return;
            state_at[pos] = row;
            match[pos] = static_cast<std::uint32_t>(e >> 32);
            const std::uint64_t bit = std::uint64_t{1} << pos;
            w.matched = match[pos] != no_match ? w.matched | bit : w.matched & ~bit;
        }
    };
    // The bits of positions [0, k).
    auto below = [](std::size_t k) { return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1; };

    scan(scanned, n);
    for (std::size_t steps = 0;; ++steps) {
        // The lowest rule wins; for one rule, its leftmost occurrence (all its
        // occurrences have one length, so the earliest end).
        std::uint32_t lowest = no_match;
        std::size_t end = 0;
        for (std::uint64_t bits = w.matched; bits != 0; bits &= bits - 1) {
            const std::size_t pos = static_cast<std::size_t>(std::countr_zero(bits));
            if (match[pos] < lowest) {
                lowest = match[pos];
                end = pos;
            }
        }
        const std::uint32_t rule = lowest == no_match ? no_rule : lowest >> 6;
        // An identity left side matches every word at 0; if it comes first in
        // rule order it is the rule applied, and that never ends.
        if (c.first_identity_rule < rule) return false;
        if (rule == no_rule) break;
        if (steps >= fast_step_limit) return false;
        if (c.general) {
            // Factors multiply in the order the rules apply, as in the
            // general loop, so both give the same bits.
            const RuleKind kind = c.kind[rule];
            if (kind == RuleKind::polynomial) return false;
            if (kind == RuleKind::zero) {
                w.zero = true;
                length = 0;
                return true;
            }
            if (kind == RuleKind::scaled) w.factor = complex_multiply(w.factor, c.factor[rule]);
        }

        const std::size_t lhs_len = c.lhs_length[rule];
        const std::size_t start = end + 1 - lhs_len;
        const std::size_t rhs_len = c.rhs_length[rule];
        const Op* rhs = c.rhs_ops.data() + c.rhs_begin[rule];
        const std::uint16_t* rhs_sym = c.rhs_symbols.data() + c.rhs_begin[rule];

        // (prefix × R): an empty side makes the indices meet, otherwise the
        // operators at the joint; a mismatch is a failing product, which the
        // algebra's loop reports.
        if (start == 0 || rhs_len == 0) {
            if (id != c.rhs_id[rule]) return false;
        } else if (op_at(start - 1).moment_matrix_id() != rhs[0].moment_matrix_id()) {
            return false;
        }
        const std::size_t r0 = (start > 0 && rhs_len > 0 && merges(op_at(start - 1), rhs[0])) ? 1 : 0;
        const std::size_t middle = rhs_len - r0;
        // ((prefix × R) × suffix): the left product carries index `id`, so
        // only the operators at the joint can disagree.
        const std::size_t suffix_begin = start + lhs_len;
        const std::size_t suffix_len = n - suffix_begin;
        const std::size_t left_len = start + middle;
        std::size_t s0 = 0;
        if (left_len > 0 && suffix_len > 0) {
            const Op last = middle > 0 ? rhs[rhs_len - 1] : op_at(start - 1);
            const Op first = op_at(suffix_begin);
            if (last.moment_matrix_id() != first.moment_matrix_id()) return false;
            if (merges(last, first)) s0 = 1;
        }
        const std::size_t kept = suffix_len - s0;
        const std::size_t new_n = left_len + kept;
        if (new_n > fast_word_capacity) return false;
        // The suffix moves with its stored states (the ranges may overlap),
        // then R is written between prefix and suffix.
        const std::size_t from = suffix_begin + s0;
        // Words are short: element loops beat library calls here.
        if (left_len < from) {
            for (std::size_t k = 0; k < kept; ++k) {
                ops[left_len + k] = ops[from + k];
                sym[left_len + k] = sym[from + k];
                state_at[left_len + k] = state_at[from + k];
                match[left_len + k] = match[from + k];
            }
        } else if (left_len > from) {
            for (std::size_t k = kept; k-- > 0;) {
                ops[left_len + k] = ops[from + k];
                sym[left_len + k] = sym[from + k];
                state_at[left_len + k] = state_at[from + k];
                match[left_len + k] = match[from + k];
            }
        }
        for (std::size_t k = 0; k < middle; ++k) {
            ops[start + k] = std::bit_cast<std::uint64_t>(rhs[r0 + k]);
            sym[start + k] = rhs_sym[r0 + k];
        }
        // Bits before the rule's occurrence stay, the suffix's move with it,
        // and those of R are set by the scan below (which covers all of R).
        {
            const std::uint64_t suffix = from >= 64 ? 0 : (w.matched >> from) & below(kept);
            w.matched = (w.matched & below(start)) | (left_len >= 64 ? 0 : suffix << left_len);
        }
        n = new_n;
        scan(start, left_len);
    }
    length = n;
    return true;
}

Result<RewrittenTerms<Commutativity::noncommutative>> RewriteEngine<Commutativity::noncommutative>::rewrite_terms(
    const NonCommutativeMonomial& m) const {
    RewrittenTerms<Commutativity::noncommutative> out;
    if (!general_) {
        auto r = rewrite(m);
        if (!r) return fail(std::move(r.error()));
        out.emplace_back(std::move(*r), Complex{1.0, 0.0});
        return out;
    }
    if (compiled_ && m.length() <= fast_word_capacity) {
        Work w;
        ScratchWord word(m.operators());
        if (try_fast(w, word, m.moment_matrix_id(), nullptr)) {
            if (!w.zero) {
                out.emplace_back(NonCommutativeMonomial(canonical, std::move(word), m.moment_matrix_id()), w.factor);
            }
            return out;
        }
    }
    return general_->rewrite(m);
}

int RewriteEngine<Commutativity::noncommutative>::try_rewrite_single(ScratchWord& word, MomentMatrixId id,
                                                                     Complex& factor) const {
    if (strategy_ == RewritingStrategy::None) {
        factor = Complex{1.0, 0.0};
        return 1;
    }
    if (!compiled_ || word.size() > fast_word_capacity) return -1;
    Work w;
    if (!try_fast(w, word, id, nullptr)) return -1;
    if (w.zero) return 0;
    factor = w.factor;
    return 1;
}

Result<std::optional<NonCommutativeMonomial>> RewriteEngine<Commutativity::noncommutative>::rewrite_to_monomial(
    const NonCommutativeMonomial& m) const {
    if (!general_) {
        auto r = rewrite(m);
        if (!r) return fail(std::move(r.error()));
        return std::optional<NonCommutativeMonomial>(std::move(*r));
    }
    auto terms = rewrite_terms(m);
    if (!terms) return fail(std::move(terms.error()));
    if (terms->size() != 1 || !is_unit_coefficient(terms->front().second)) {
        return std::optional<NonCommutativeMonomial>{};
    }
    return std::optional<NonCommutativeMonomial>(std::move(terms->front().first));
}

RewriteEngine<Commutativity::commutative>::RewriteEngine()
    : rules_(std::make_shared<RuleSet<Commutativity::commutative>>()) {}

RewriteEngine<Commutativity::commutative>::RewriteEngine(
    const SubstitutionMap<Commutativity::commutative>& substitutions, RewritingStrategy strategy)
    : strategy_(strategy), rules_(std::make_shared<RuleSet<Commutativity::commutative>>(substitutions)) {}

RewriteEngine<Commutativity::commutative>::RewriteEngine(const RuleMap<Commutativity::commutative>& rules,
                                                         RewritingStrategy strategy) {
    if (all_plain(rules)) {
        *this = RewriteEngine(plain_substitutions(rules), strategy);
        return;
    }
    strategy_ = strategy;
    rules_ = std::make_shared<RuleSet<Commutativity::commutative>>();
    if (strategy_ == RewritingStrategy::None) return;
    general_ = std::make_shared<GeneralRuleSet<Commutativity::commutative>>(rules);
}

}  // namespace kalvorin
