// Commutative monomial: products, adjoint, hash and text.
#include "monomial/exponent_map.hpp"

#include <algorithm>

#include "coefficients/coefficient_map.hpp"

namespace kalvorin {

namespace {

using Op = CommutativeOperator;
using ExponentMap = CommutativeMonomial::ExponentMap;

// Builds the mismatch message, e.g. "Cannot multiply operator A with moment matrix index 0 with
// monomial B with moment matrix index 1."; `left_kind` names only the left operand, and the right
// one is always called "monomial".
template <class Left, class Right>
std::string index_mismatch_message(const char* left_kind, const Left& left, const Right& right) {
    std::string message = "Cannot multiply ";
    message += left_kind;
    message += ' ';
    left.append_text(message);
    message += " with moment matrix index ";
    message += std::to_string(left.moment_matrix_id());
    message += " with monomial ";
    right.append_text(message);
    message += " with moment matrix index ";
    message += std::to_string(right.moment_matrix_id());
    message += '.';
    return message;
}

// Exponents are 8-bit; a sum that does not fit is refused rather than
// wrapped, which would silently produce a different monomial.
template <class Left, class Right>
std::string exponent_overflow_message(Op variable, const Left& left, const Right& right) {
    std::string message = "Exponent of ";
    variable.append_text(message);
    message += " would exceed 255 in the product of ";
    left.append_text(message);
    message += " and ";
    right.append_text(message);
    message += '.';
    return message;
}

// The largest value an 8-bit Exponent holds; sums above it are reported, not stored.
constexpr unsigned max_exponent = 255;

// The exponent-map merge: one linear walk, projectors stay at 1, shared
// variables add and log the collision. `first`/`second` are the operands in
// the order the messages name them.
Result<CommutativeMonomial> merge_exponents(const CommutativeMonomial& m1, const CommutativeMonomial& m2,
                                            const CommutativeMonomial& first, const CommutativeMonomial& second) {
    // Both exponent maps are sorted by variable with unique keys, so the walk emits keys in order
    // and the result can be tagged canonical without sorting, e.g. x^2 y times x^3 z gives x^5 y
    // z.
    ExponentMap merged;
    merged.reserve(m1.exponents().size() + m2.exponents().size());
    const ExponentEntry* l = m1.exponents().begin();
    const ExponentEntry* r = m2.exponents().begin();
    const ExponentEntry* l_end = m1.exponents().end();
    const ExponentEntry* r_end = m2.exponents().end();
    while (l != l_end && r != r_end) {
        if (l->variable < r->variable) {
            merged.push_back(*l++);
        } else if (r->variable < l->variable) {
            merged.push_back(*r++);
        } else {
            detail::log_merge_collision();
            // The sum is taken in unsigned so it can exceed 255 before the check: 200 + 100 = 300
            // fails instead of wrapping to 44. A shared projector stays at exponent 1 (P·P = P).
            unsigned sum = l->variable.is_projector() ? 1u : unsigned{l->exponent} + r->exponent;
            if (sum > max_exponent) return fail(exponent_overflow_message(l->variable, first, second));
            merged.push_back({l->variable, static_cast<Exponent>(sum)});
            ++l;
            ++r;
        }
    }
    // Once one side is used up, the other's remaining entries are all larger than anything pushed,
    // so they are appended in their order.
    merged.append(l, l_end);
    merged.append(r, r_end);
    // The callers have checked that both ids match, so m1's id stands for both.
    return CommutativeMonomial(canonical, std::move(merged), m1.moment_matrix_id());
}

}  // namespace

// Binary search over the sorted entries; a variable that is absent has exponent 0.
Exponent CommutativeMonomial::exponent_of(Op x) const {
    auto at = std::lower_bound(exponents_.begin(), exponents_.end(), x,
                               [](const ExponentEntry& e, Op v) { return e.variable < v; });
    return (at != exponents_.end() && at->variable == x) ? at->exponent : Exponent{0};
}

// Summed in unsigned so that several large 8-bit exponents do not wrap, e.g. x^200 y^100 gives
// 300.
unsigned CommutativeMonomial::wide_degree() const {
    unsigned total = 0;
    for (const auto& e : exponents_) total += e.exponent;
    return total;
}

CommutativeMonomial CommutativeMonomial::adjoint() const {
    ExponentMap conjugated;
    conjugated.reserve(exponents_.size());
    for (const auto& e : exponents_) conjugated.push_back({e.variable.adjoint(), e.exponent});
    // Conjugation changes the operator order; the keys stay unique because
    // the adjoint is injective.
    std::sort(conjugated.begin(), conjugated.end());
    return Monomial(canonical, std::move(conjugated), moment_matrix_id_);
}

// A lone variable with exponent 1 hashes exactly as that operator does. Otherwise each entry's
// operator hash and exponent are folded in, then the moment matrix id, and the result is rotated
// left by 15. The identity hashes from its id alone.
std::uint32_t CommutativeMonomial::rotated_hash() const {
    if (exponents_.size() == 1 && exponents_.front().exponent == 1) return exponents_.front().variable.rotated_hash();
    std::uint32_t h = 0;
    for (const auto& e : exponents_) {
        h = ((h + e.variable.rotated_hash()) * hash_multiplier * hash_multiplier + e.exponent) * hash_multiplier;
    }
    h = (h + moment_matrix_id_) * hash_multiplier;
    return rotate_left(h, 15);
}

// The identity prints as "1"; an exponent of 1 is not written, so x^2 y appends x's text, "^2",
// then y's text, with no separator.
void CommutativeMonomial::append_text(std::string& out) const {
    if (exponents_.empty()) {
        out += '1';
        return;
    }
    for (const auto& e : exponents_) {
        e.variable.append_text(out);
        if (e.exponent != 1) {
            out += '^';
            out += std::to_string(e.exponent);
        }
    }
}

std::string CommutativeMonomial::text() const {
    std::string s;
    append_text(s);
    return s;
}

// Equal operators give a square, or exponent 1 for a projector. Distinct ones are put in ascending
// order to keep the map sorted.
Result<CommutativeMonomial> multiply(Op a, Op b) {
    if (a.moment_matrix_id() != b.moment_matrix_id()) return fail(index_mismatch_message("operator", a, b));
    ExponentMap map;
    if (a == b) {
        map.push_back({a, static_cast<Exponent>(a.is_projector() ? 1 : 2)});
    } else if (a < b) {
        map = {{a, 1}, {b, 1}};
    } else {
        map = {{b, 1}, {a, 1}};
    }
    return CommutativeMonomial(canonical, std::move(map), a.moment_matrix_id());
}

// The operator is inserted at its sorted position or, when present, has its exponent raised by
// one. A projector's exponent is left at 1, and 255 is refused before the increment.
Result<CommutativeMonomial> multiply(Op a, const CommutativeMonomial& m) {
    if (a.moment_matrix_id() != m.moment_matrix_id()) return fail(index_mismatch_message("operator", a, m));
    ExponentMap map = m.exponents();
    auto at = std::lower_bound(map.begin(), map.end(), a, [](const ExponentEntry& e, Op v) { return e.variable < v; });
    if (at == map.end() || at->variable != a) {
        map.insert(at, {a, 1});
    } else if (!a.is_projector()) {
        if (at->exponent == max_exponent) return fail(exponent_overflow_message(a, a, m));
        ++at->exponent;
    }
    return CommutativeMonomial(canonical, std::move(map), a.moment_matrix_id());
}

// The product commutes, so this delegates, but the messages then name the operator first.
Result<CommutativeMonomial> multiply(const CommutativeMonomial& m, Op a) { return multiply(a, m); }

Result<CommutativeMonomial> multiply(const CommutativeMonomial& m1, const CommutativeMonomial& m2) {
    if (m1.moment_matrix_id() != m2.moment_matrix_id()) return fail(index_mismatch_message("monomial", m1, m2));
    if (m2.is_identity()) return m1;
    // Copies m2's exponents; the ids are already known to be equal.
    if (m1.is_identity()) return CommutativeMonomial(canonical, m2.exponents(), m1.moment_matrix_id());
    return merge_exponents(m1, m2, m1, m2);
}

// The messages and the merge name m2 as the first operand and m1 as the second. When m2 is the
// identity, m1 is moved out without copying.
Result<CommutativeMonomial> multiply_consuming_left(CommutativeMonomial&& m1, const CommutativeMonomial& m2) {
    if (m1.moment_matrix_id() != m2.moment_matrix_id()) return fail(index_mismatch_message("monomial", m2, m1));
    if (m2.is_identity()) return std::move(m1);
    if (m1.is_identity()) return CommutativeMonomial(canonical, m2.exponents(), m1.moment_matrix_id());
    return merge_exponents(m1, m2, m2, m1);
}

// n == 0 gives the identity. Otherwise the result is a single entry: n, or 1 for a projector. This
// cannot overflow because n already fits in an Exponent.
CommutativeMonomial power(Op x, Exponent n) {
    if (n == 0) return CommutativeMonomial::identity(x.moment_matrix_id());
    ExponentMap map{{x, x.is_projector() ? Exponent{1} : n}};
    return CommutativeMonomial(canonical, std::move(map), x.moment_matrix_id());
}

// The squaring steps multiply through `multiply`, which refuses a product whose exponent would
// exceed 255.
Result<CommutativeMonomial> power(const CommutativeMonomial& m, Exponent n) {
    return fallible_exponentiation_by_squaring(
        m, CommutativeMonomial::identity(m.moment_matrix_id()), n,
        [](const CommutativeMonomial& x, const CommutativeMonomial& y) { return multiply(x, y); });
}

}  // namespace kalvorin
