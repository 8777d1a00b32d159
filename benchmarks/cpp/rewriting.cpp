// Timing of greedy substitution rewriting; prints figures, asserts nothing.
//
// Usage: rewriting [max word length (default 6)]
// Rewrites every word up to the given length over 8 hermitian operators in
// two commuting groups (A0..A3, B0..B3) under squares-to-identity and
// commutation rules, once through the algebra's rule set (the plain greedy
// loop over an indexed rule list) and once through the relaxation engine's
// automaton, and checks that both give the same words.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "relaxation/rewrite_engine.hpp"
#include "rewriting/rewriting.hpp"

namespace {

using namespace kalvorin;
using Clock = std::chrono::steady_clock;
using Word = NonCommutativeMonomial;

std::vector<Word> all_words(const std::vector<NonCommutativeOperator>& alphabet, unsigned max_length) {
    std::vector<Word> words{Word::identity(0)};
    std::vector<Word> frontier{Word::identity(0)};
    for (unsigned length = 1; length <= max_length; ++length) {
        std::vector<Word> next;
        next.reserve(frontier.size() * alphabet.size());
        for (const auto& w : frontier) {
            for (auto op : alphabet) {
                auto product = multiply(w, Word(op));
                if (!product) std::abort();
                next.push_back(std::move(*product));
            }
        }
        words.insert(words.end(), next.begin(), next.end());
        frontier = std::move(next);
    }
    return words;
}

template <class F>
double nanoseconds_per(std::size_t count, F&& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned max_length = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 6;
    std::vector<NonCommutativeOperator> a, b, alphabet;
    for (std::uint8_t i = 0; i < 4; ++i) {
        a.push_back(NonCommutativeOperator::make(U'A', i, false, true, false, 0));
        b.push_back(NonCommutativeOperator::make(U'B', i, false, true, false, 0));
    }
    alphabet.insert(alphabet.end(), a.begin(), a.end());
    alphabet.insert(alphabet.end(), b.begin(), b.end());

    SubstitutionMap<Commutativity::noncommutative> rules;
    for (auto op : alphabet) rules[*multiply(op, op)] = Word::identity(0);
    for (auto ai : a) {
        for (auto bj : b) rules[*multiply(bj, ai)] = *multiply(ai, bj);
    }

    const auto words = all_words(alphabet, max_length);
    std::printf("%zu words up to length %u, %zu rules\n", words.size(), max_length, rules.size());

    const RuleSet<Commutativity::noncommutative> rule_set(rules);
    std::vector<Word> plain(words.size());
    const double plain_ns = nanoseconds_per(words.size(), [&] {
        for (std::size_t i = 0; i < words.size(); ++i) plain[i] = *rewrite(words[i], rule_set, RewritingStrategy::Greedy);
    });
    std::printf("rule set (greedy loop)      %8.1f ns per word\n", plain_ns);

    const RewriteEngine<Commutativity::noncommutative> engine(rules, RewritingStrategy::Greedy);
    std::vector<Word> fast(words.size());
    const double engine_ns = nanoseconds_per(words.size(), [&] {
        for (std::size_t i = 0; i < words.size(); ++i) fast[i] = *engine.rewrite(words[i]);
    });
    std::printf("relaxation engine (automaton) %6.1f ns per word\n", engine_ns);

    std::size_t differences = 0;
    for (std::size_t i = 0; i < words.size(); ++i) differences += !(plain[i] == fast[i]);
    std::printf("results differing: %zu\n", differences);
    return 0;
}
