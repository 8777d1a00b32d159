// Coefficient maps: sorted monomial-to-coefficient vectors, their merge and accumulation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "coefficients/scalar.hpp"
#include "logging/log.hpp"
#include "support/stop.hpp"

namespace kalvorin {

// One term of a polynomial.
template <class M, class C>
struct Term {
    using monomial_type = M;
    using coefficient_type = C;

    M monomial;
    C coefficient;

    friend bool operator==(const Term&, const Term&) = default;
};

// A coefficient map is a vector of terms sorted by monomial with unique
// monomials: iteration order is the monomial order, and two maps merge in
// one linear walk without lookups.
template <class M, class C>
using CoefficientMap = std::vector<Term<M, C>>;

// Merge rules receive the key and the two values, a missing value as a null
// pointer; a missing value counts as zero in the arithmetic, so a key only
// on the right of a subtraction gives 0 - right.
struct AddRule {
    template <class K, class C>
    C operator()(const K&, const C* left, const C* right) const {
        return (left ? *left : C{}) + (right ? *right : C{});
    }
};
struct SubtractRule {
    template <class K, class C>
    C operator()(const K&, const C* left, const C* right) const {
        return (left ? *left : C{}) - (right ? *right : C{});
    }
};

namespace detail {

inline void log_merge_collision() {
    log::trace(log::merge_target, [] { return std::string("Key collision in merge_btreemaps, aggregating values."); });
}

// Moves the monomial out of a consumed map, copies it from a borrowed one.
template <class Map, class Entry>
decltype(auto) key_of(Entry& entry) {
    if constexpr (std::is_lvalue_reference_v<Map> || std::is_const_v<std::remove_reference_t<Map>>) {
        return static_cast<const decltype(entry.monomial)&>(entry.monomial);
    } else {
        return std::move(entry.monomial);
    }
}

}  // namespace detail

// Walks two coefficient maps in key order and combines their values with
// rule(key, left value or null, right value or null). Values that pass the
// exact zero test are dropped, so the result never holds a zero. Each key
// present on both sides emits one trace record "Key collision in
// merge_btreemaps, aggregating values." (merge target). Either map may be
// borrowed (keys copied) or consumed (keys moved); the result is the same.
template <class Left, class Right, class Rule>
std::remove_cvref_t<Left> merge_btreemaps(Left&& left, Right&& right, Rule&& rule) {
    using Map = std::remove_cvref_t<Left>;
    static_assert(std::is_same_v<Map, std::remove_cvref_t<Right>>, "both maps hold the same key and value types");
    using Value = typename Map::value_type::coefficient_type;
    constexpr const Value* none = nullptr;
    auto value_of = [](const auto& entry) -> const Value* { return &entry.coefficient; };
    Map result;
    result.reserve(left.size() + right.size());
    auto l = left.begin();
    auto r = right.begin();
    const auto l_end = left.end();
    const auto r_end = right.end();
    auto put = [&result](auto&& key, auto value) {
        if (!is_zero(value)) result.push_back({std::forward<decltype(key)>(key), value});
    };
    while (l != l_end && r != r_end) {
        if (l->monomial < r->monomial) {
            put(detail::key_of<Left>(*l), rule(l->monomial, value_of(*l), none));
            ++l;
        } else if (r->monomial < l->monomial) {
            put(detail::key_of<Right>(*r), rule(r->monomial, none, value_of(*r)));
            ++r;
        } else {
            detail::log_merge_collision();
            put(detail::key_of<Left>(*l), rule(l->monomial, value_of(*l), value_of(*r)));
            ++l;
            ++r;
        }
    }
    for (; l != l_end; ++l) put(detail::key_of<Left>(*l), rule(l->monomial, value_of(*l), none));
    for (; r != r_end; ++r) put(detail::key_of<Right>(*r), rule(r->monomial, none, value_of(*r)));
    return result;
}

// Adds one value into an accumulating map: an absent key is inserted with
// the value as it is (a zero too); a present key gets the value added and is
// removed when the sum is exactly zero.
template <class M, class C>
void manage_entry(CoefficientMap<M, C>& map, M key, C value) {
    auto at = std::lower_bound(map.begin(), map.end(), key,
                               [](const Term<M, C>& term, const M& k) { return term.monomial < k; });
    if (at == map.end() || key < at->monomial) {
        map.insert(at, Term<M, C>{std::move(key), value});
        return;
    }
    C sum = at->coefficient + value;
    if (is_zero(sum)) {
        map.erase(at);
    } else {
        at->coefficient = sum;
    }
}

// How a run of contributions to one key is folded.
enum class FoldRule : std::uint8_t {
    // manage_entry one by one: the first value is stored as it is.
    accumulate,
    // merging one-term maps one by one: the first value is 0 + value, and a
    // zero is never stored.
    merge,
};

// Builds a coefficient map from contributions given in evaluation order, with
// the result (bit for bit, explicit zeros and re-insertions after a
// cancellation included) that feeding them one by one through manage_entry
// (or through merges of one-term maps) would give. Sorting once and folding
// each key's run in its original order makes that O(n log n) instead of
// O(n^2) insertions.
//
// With `stop`, the sort of many contributions can be ended by a stop
// request; the result is then empty and stop->stopped() tells.
template <class M, class C>
CoefficientMap<M, C> fold_contributions(std::vector<Term<M, C>>&& contributions, FoldRule fold,
                                        StopCheck* stop = nullptr) {
    CoefficientMap<M, C> result;
    const std::size_t n = contributions.size();
    if (n == 0) return result;
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    if (!std::is_sorted(contributions.begin(), contributions.end(),
                        [](const Term<M, C>& a, const Term<M, C>& b) { return a.monomial < b.monomial; })) {
        if (stop == nullptr) {
            std::stable_sort(order.begin(), order.end(), [&contributions](std::uint32_t a, std::uint32_t b) {
                return contributions[a].monomial < contributions[b].monomial;
            });
        } else if (!sort_with_stops(
                       order.begin(), order.end(),
                       // Ties by position: the order a stable sort gives.
                       [&contributions](std::uint32_t a, std::uint32_t b) {
                           const auto& x = contributions[a].monomial;
                           const auto& y = contributions[b].monomial;
                           return x < y || (!(y < x) && a < b);
                       },
                       *stop)) {
            return result;
        }
    }
    result.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        Term<M, C>& head = contributions[order[i]];
        bool present = false;
        C value{};
        std::size_t j = i;
        for (; j < n && contributions[order[j]].monomial == head.monomial; ++j) {
            const C& c = contributions[order[j]].coefficient;
            if (present) {
                value = value + c;
                present = !is_zero(value);
            } else if (fold == FoldRule::accumulate) {
                value = c;
                present = true;
            } else {
                value = C{} + c;
                present = !is_zero(value);
            }
        }
        if (present) result.push_back({std::move(head.monomial), value});
        i = j;
    }
    return result;
}

}  // namespace kalvorin
