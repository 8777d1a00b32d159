// Non-commutative monomial: a word of operators with a moment matrix index.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "monomial/monomial.hpp"
#include "support/small_vector.hpp"

namespace kalvorin {

// Words up to this length live inside the monomial (64 bytes in all); the
// words of a level-3 moment matrix never allocate.
inline constexpr std::size_t word_inline_capacity = 6;

// A word of non-commutative operators, leftmost factor first, plus the
// moment matrix index of the monomial. The empty word is the identity of
// its index.
//
// Invariants, kept by every product (not re-checked): every operator carries
// the monomial's moment matrix index, and two equal projectors never stand
// next to each other.
//
// Order (the key order of every map keyed by these monomials): the words
// compare lexicographically by operator order, a proper prefix is smaller,
// and equal words compare by moment matrix index. Not graded: x_1 sorts
// after x_0 x_1.
template <>
class Monomial<Commutativity::noncommutative> {
public:
    static constexpr Commutativity kind = Commutativity::noncommutative;
    using operator_type = NonCommutativeOperator;
    using Word = SmallVector<NonCommutativeOperator, word_inline_capacity>;

    // The identity of moment matrix index 0.
    Monomial() = default;

    // The one-operator word, with the operator's moment matrix index.
    explicit Monomial(NonCommutativeOperator op) : moment_matrix_id_(op.moment_matrix_id()) { word_.push_back(op); }

    // Trusted: the caller guarantees the invariants above.
    Monomial(canonical_t, Word word, MomentMatrixId moment_matrix_id)
        : word_(std::move(word)), moment_matrix_id_(moment_matrix_id) {}

    static Monomial identity(MomentMatrixId moment_matrix_id) { return Monomial(canonical, Word{}, moment_matrix_id); }

    std::span<const NonCommutativeOperator> operators() const { return word_.span(); }
    const Word& word() const { return word_; }
    Word release_word() && { return std::move(word_); }
    MomentMatrixId moment_matrix_id() const { return moment_matrix_id_; }
    bool is_identity() const { return word_.empty(); }
    // Number of operators in the word.
    std::size_t length() const { return word_.size(); }
    // The length as the 8-bit degree polynomials report; words beyond 255
    // operators wrap (degrees are 8-bit by design).
    Degree degree() const { return static_cast<Degree>(word_.size()); }

    // Reversed word with every operator replaced by its adjoint; same
    // moment matrix index; no junction simplification afterwards.
    Monomial adjoint() const;

    // Python hash: a one-operator word hashes like its operator; any other
    // word folds index, low 8 label bits, adjoint, hermitian and projector
    // of each operator, then the moment matrix index.
    std::int32_t python_hash() const;

    // Operator texts without separator (A(0)B(1)^†A(0)); the identity of
    // index k prints as I_k.
    void append_text(std::string& out) const;
    std::string text() const;

    friend bool operator==(const Monomial&, const Monomial&) = default;
    friend std::strong_ordering operator<=>(const Monomial& a, const Monomial& b) {
        if (auto c = a.word_ <=> b.word_; c != 0) return c;
        return a.moment_matrix_id_ <=> b.moment_matrix_id_;
    }

private:
    Word word_;
    MomentMatrixId moment_matrix_id_ = 0;
};

// Products. Each applies the junction rule where the factors meet: a party
// (moment matrix index) mismatch of the two meeting operators fails, two
// equal projectors collapse into one, anything else concatenates.
//
// operator × operator: fails with "Cannot multiply operators from different
// parties: {a} and {b}"; result index a's.
Result<NonCommutativeMonomial> multiply(NonCommutativeOperator a, NonCommutativeOperator b);

// operator × monomial: an empty m of another index fails with "Cannot
// multiply operators from different parties: {a} and {m}"; a non-empty m
// compares a with its first operator (same message). If they merge the
// result is m; otherwise a's index.
Result<NonCommutativeMonomial> multiply(NonCommutativeOperator a, const NonCommutativeMonomial& m);

// monomial × operator: an empty m gives the word a with a's index without
// any comparison; otherwise m's last operator meets a ("Cannot multiply
// operators from different parties: {last} and {a}"); result index m's.
Result<NonCommutativeMonomial> multiply(const NonCommutativeMonomial& m, NonCommutativeOperator a);

// monomial × monomial: if either is empty, indices must agree ("Cannot
// multiply monomials from different moment matrix indices: {m1} and {m2}");
// otherwise the meeting operators must share a party ("Cannot multiply
// monomials from different parties: {last of m1} and {first of m2}").
// Result index m1's.
Result<NonCommutativeMonomial> multiply(const NonCommutativeMonomial& m1, const NonCommutativeMonomial& m2);

// Same result and messages as multiply(m1, m2); reuses m1's storage.
Result<NonCommutativeMonomial> multiply_consuming_left(NonCommutativeMonomial&& m1,
                                                       const NonCommutativeMonomial& m2);

// a ** n: the identity of a's index for n = 0, the word a for a projector,
// otherwise n copies of a. Cannot fail.
NonCommutativeMonomial power(NonCommutativeOperator a, Exponent n);

// m ** n by squaring, starting from the identity of m's index; fails only
// with a product message, which cannot happen when the word's operators
// carry m's index.
Result<NonCommutativeMonomial> power(const NonCommutativeMonomial& m, Exponent n);

namespace detail {

// m1 × m2 on raw words, appending into `left` in place (left keeps its
// index). Same rules and messages as multiply(m1, m2); on failure `left` is
// unspecified. Lets rewriting splice without building temporary monomials.
Result<void> multiply_words_into(NonCommutativeMonomial::Word& left, MomentMatrixId left_id,
                                 std::span<const NonCommutativeOperator> right, MomentMatrixId right_id);

}  // namespace detail

}  // namespace kalvorin

template <>
struct std::hash<kalvorin::NonCommutativeMonomial> : kalvorin::AlgebraHash {};
