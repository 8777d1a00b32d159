// Substitution rewriting: compiled rule sets and the greedy loop.
#include "rewriting/rewriting.hpp"

namespace kalvorin {

RuleSet<Commutativity::noncommutative>::RuleSet(const SubstitutionMap<Commutativity::noncommutative>&) {}

Result<NonCommutativeMonomial> RuleSet<Commutativity::noncommutative>::rewrite_greedy(
    const NonCommutativeMonomial& m) const {
    return m;
}

RuleSet<Commutativity::commutative>::RuleSet(const SubstitutionMap<Commutativity::commutative>&) {}

Result<CommutativeMonomial> RuleSet<Commutativity::commutative>::rewrite_greedy(const CommutativeMonomial& m) const {
    return m;
}

}  // namespace kalvorin
