// Non-commutative monomial: products, adjoint, hash and text.
#include "monomial/word.hpp"

#include <algorithm>

namespace kalvorin {

namespace {

using Op = NonCommutativeOperator;
using Word = NonCommutativeMonomial::Word;

// Builds the party-mismatch message from the two moment matrix indices; `what` names the factors,
// so ("operators", 0, 1) gives "Cannot multiply operators from different parties: 0 and 1".
std::string parties_message(const char* what, unsigned left, unsigned right) {
    std::string message = "Cannot multiply ";
    message += what;
    message += " from different parties: ";
    message += std::to_string(left);
    message += " and ";
    message += std::to_string(right);
    return message;
}

// Used only when one side is an empty word, where there is no meeting operator to compare, so the
// monomials' own indices are reported.
std::string indices_message(unsigned left, unsigned right) {
    return "Cannot multiply monomials from different moment matrix indices: " + std::to_string(left) + " and " +
           std::to_string(right);
}

// Two equal projectors collapse into one; the caller has already compared
// the parties.
bool merges(Op left, Op right) { return left.is_projector() && left.same_except_moment_matrix_id(right); }

}  // namespace

// Walks the word backwards, decrementing before each dereference, so A B^† becomes B A^†.
// Projectors are self-adjoint and come back unchanged, and reversal keeps unequal neighbours
// unequal, so the trusted constructor needs no re-merging.
NonCommutativeMonomial NonCommutativeMonomial::adjoint() const {
    Word reversed;
    reversed.reserve(word_.size());
    for (auto it = word_.end(); it != word_.begin();) reversed.push_back((--it)->adjoint());
    return Monomial(canonical, std::move(reversed), moment_matrix_id_);
}

// A one-operator word returns the operator's own hash, so x and the monomial {x} hash alike. The
// empty word folds only the moment matrix index. Every other word folds five values per operator.
std::int32_t NonCommutativeMonomial::python_hash() const {
    if (word_.size() == 1) return word_.front().python_hash();
    std::uint32_t h = 0;
    auto fold = [&h](std::uint32_t v) { h = (h + v) * hash_multiplier; };
    for (Op op : word_) {
        fold(op.index());
        fold(static_cast<std::uint32_t>(op.label()) & 0xFFu);
        fold(op.is_conjugate() ? 1u : 0u);
        fold(op.is_self_adjoint() ? 1u : 0u);
        fold(op.is_projector() ? 1u : 0u);
    }
    fold(moment_matrix_id_);
    return python_hash_from(rotate_left(h, 15));
}

// The identity of index 2 prints "I_2". Any other word is the operators' texts concatenated with
// no separator.
void NonCommutativeMonomial::append_text(std::string& out) const {
    if (word_.empty()) {
        out += "I_";
        out += std::to_string(moment_matrix_id_);
        return;
    }
    for (Op op : word_) op.append_text(out);
}

std::string NonCommutativeMonomial::text() const {
    std::string s;
    append_text(s);
    return s;
}

namespace detail {

// With an empty side, only the two indices are checked. An empty left takes a copy of right, and
// an empty right leaves left untouched. Otherwise only the parties of the two meeting operators
// are compared, not left_id and right_id.
Result<void> multiply_words_into(Word& left, MomentMatrixId left_id, std::span<const Op> right,
                                 MomentMatrixId right_id) {
    if (left.empty() || right.empty()) {
        if (left_id != right_id) return fail(indices_message(left_id, right_id));
        if (left.empty()) left.append(right);
        return {};
    }
    const Op last = left.back();
    const Op first = right.front();
    if (last.moment_matrix_id() != first.moment_matrix_id()) {
        return fail(parties_message("monomials", last.moment_matrix_id(), first.moment_matrix_id()));
    }
    // When the meeting operators are equal projectors, right's first operator is dropped, so P × P
    // Q gives P Q.
    left.append(merges(last, first) ? right.subspan(1) : right);
    return {};
}

}  // namespace detail

// Equal projectors give the one-operator word P rather than P P. The result takes a's index, which
// equals b's once the check passes.
Result<NonCommutativeMonomial> multiply(Op a, Op b) {
    if (a.moment_matrix_id() != b.moment_matrix_id()) {
        return fail(parties_message("operators", a.moment_matrix_id(), b.moment_matrix_id()));
    }
    Word word{a};
    if (!merges(a, b)) word.push_back(b);
    return NonCommutativeMonomial(canonical, std::move(word), a.moment_matrix_id());
}

// When a merges with m's first operator, m is returned unchanged: P × P Q = P Q.
Result<NonCommutativeMonomial> multiply(Op a, const NonCommutativeMonomial& m) {
    if (m.is_identity()) {
        if (a.moment_matrix_id() != m.moment_matrix_id()) {
            return fail(parties_message("operators", a.moment_matrix_id(), m.moment_matrix_id()));
        }
        return NonCommutativeMonomial(a);
    }
    const Op first = m.word().front();
    if (a.moment_matrix_id() != first.moment_matrix_id()) {
        return fail(parties_message("operators", a.moment_matrix_id(), first.moment_matrix_id()));
    }
    if (merges(a, first)) return m;
    Word word;
    word.reserve(m.length() + 1);
    word.push_back(a);
    word.append(m.operators());
    return NonCommutativeMonomial(canonical, std::move(word), a.moment_matrix_id());
}

// An empty m yields the word a with a's index even if m's index differs. Unlike the other
// products, this case fails nothing.
Result<NonCommutativeMonomial> multiply(const NonCommutativeMonomial& m, Op a) {
    if (m.is_identity()) return NonCommutativeMonomial(a);
    const Op last = m.word().back();
    if (last.moment_matrix_id() != a.moment_matrix_id()) {
        return fail(parties_message("operators", last.moment_matrix_id(), a.moment_matrix_id()));
    }
    if (merges(last, a)) return m;
    Word word;
    word.reserve(m.length() + 1);
    word.append(m.operators());
    word.push_back(a);
    return NonCommutativeMonomial(canonical, std::move(word), m.moment_matrix_id());
}

// Copies m1, then splices m2 through the shared junction rule. The result keeps m1's index, which
// equals m2's whenever m1 is empty and the call succeeds.
Result<NonCommutativeMonomial> multiply(const NonCommutativeMonomial& m1, const NonCommutativeMonomial& m2) {
    Word word;
    word.reserve(m1.length() + m2.length());
    word.append(m1.operators());
    if (auto joined = detail::multiply_words_into(word, m1.moment_matrix_id(), m2.operators(), m2.moment_matrix_id());
        !joined) {
        return fail(std::move(joined.error()));
    }
    return NonCommutativeMonomial(canonical, std::move(word), m1.moment_matrix_id());
}

Result<NonCommutativeMonomial> multiply_consuming_left(NonCommutativeMonomial&& m1, const NonCommutativeMonomial& m2) {
    // The index is read before release_word, because m1 is moved from afterwards.
    const MomentMatrixId id = m1.moment_matrix_id();
    Word word = std::move(m1).release_word();
    if (auto joined = detail::multiply_words_into(word, id, m2.operators(), m2.moment_matrix_id()); !joined) {
        return fail(std::move(joined.error()));
    }
    return NonCommutativeMonomial(canonical, std::move(word), id);
}

// P^n is P for every n ≥ 1 since P P collapses; for other operators, n copies are reserved up
// front.
NonCommutativeMonomial power(Op a, Exponent n) {
    if (n == 0) return NonCommutativeMonomial::identity(a.moment_matrix_id());
    if (a.is_projector()) return NonCommutativeMonomial(a);
    Word word;
    word.reserve(n);
    for (unsigned i = 0; i < n; ++i) word.push_back(a);
    return NonCommutativeMonomial(canonical, std::move(word), a.moment_matrix_id());
}

// Each squaring step goes through multiply, so the first junction failure is returned as the
// result.
Result<NonCommutativeMonomial> power(const NonCommutativeMonomial& m, Exponent n) {
    return fallible_exponentiation_by_squaring(
        m, NonCommutativeMonomial::identity(m.moment_matrix_id()), n,
        [](const NonCommutativeMonomial& x, const NonCommutativeMonomial& y) { return multiply(x, y); });
}

}  // namespace kalvorin
