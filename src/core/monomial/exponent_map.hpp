// Commutative monomial: a sorted map from variable to exponent with a moment matrix index.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "monomial/monomial.hpp"
#include "support/small_vector.hpp"

namespace kalvorin {

// One variable of a commutative monomial with its exponent (never 0).
struct ExponentEntry {
    CommutativeOperator variable;
    Exponent exponent = 0;

    friend bool operator==(const ExponentEntry&, const ExponentEntry&) = default;
    // Variable first, then the smaller exponent: the entry-by-entry walk of
    // the monomial order.
    friend std::strong_ordering operator<=>(const ExponentEntry& a, const ExponentEntry& b) {
        if (auto c = a.variable <=> b.variable; c != 0) return c;
        return a.exponent <=> b.exponent;
    }
};

inline constexpr std::size_t exponent_map_inline_capacity = 4;

// A product of commutative variables stored as a flat vector of entries
// sorted by operator order (a map without the node overhead), plus the
// moment matrix index. The empty map is the identity of its index.
//
// Invariants, kept by every operation: no exponent is 0; a projector has
// exponent 1; every variable carries the monomial's index; x and x^* are
// different keys.
//
// Order: entries compare one by one (variable, then exponent), a proper
// prefix is smaller, then the moment matrix index decides:
// 1 < x_0 < x_0 x_1 < x_0^2 < x_1 (not graded).
template <>
class Monomial<Commutativity::commutative> {
public:
    static constexpr Commutativity kind = Commutativity::commutative;
    using operator_type = CommutativeOperator;
    using ExponentMap = SmallVector<ExponentEntry, exponent_map_inline_capacity>;

    // The identity of moment matrix index 0.
    Monomial() = default;

    // {x: 1} with x's moment matrix index.
    explicit Monomial(CommutativeOperator x) : moment_matrix_id_(x.moment_matrix_id()) {
        exponents_.push_back({x, 1});
    }

    // Trusted: entries sorted by variable, unique, with the invariants above.
    Monomial(canonical_t, ExponentMap exponents, MomentMatrixId moment_matrix_id)
        : exponents_(std::move(exponents)), moment_matrix_id_(moment_matrix_id) {}

    static Monomial identity(MomentMatrixId moment_matrix_id) {
        return Monomial(canonical, ExponentMap{}, moment_matrix_id);
    }

    std::span<const ExponentEntry> entries() const { return exponents_.span(); }
    const ExponentMap& exponents() const { return exponents_; }
    ExponentMap release_exponents() && { return std::move(exponents_); }
    // The exponent of x, 0 when x does not occur.
    Exponent exponent_of(CommutativeOperator x) const;
    MomentMatrixId moment_matrix_id() const { return moment_matrix_id_; }
    bool is_identity() const { return exponents_.empty(); }
    // Sum of the exponents without truncation.
    unsigned wide_degree() const;
    // Sum of the exponents as the 8-bit degree polynomials report; sums
    // beyond 255 wrap (degrees are 8-bit by design).
    Degree degree() const { return static_cast<Degree>(wide_degree()); }

    // Every variable replaced by its adjoint (real ones unchanged), exponents
    // kept, entries re-sorted; same moment matrix index.
    CommutativeMonomial adjoint() const;

    // The 32-bit hash before the -1 -> -2 step: a single variable with
    // exponent 1 hashes like the variable; otherwise
    // h = ((h + H(x)) K K + e) K per entry, then (h + index) K, rotated.
    std::uint32_t rotated_hash() const;
    std::int32_t python_hash() const { return python_hash_from(rotated_hash()); }

    // x_(0)^2x_(1): variable texts with "^e" for e != 1, no separator; the
    // identity prints "1" whatever its index.
    void append_text(std::string& out) const;
    std::string text() const;

    friend bool operator==(const Monomial&, const Monomial&) = default;
    friend std::strong_ordering operator<=>(const Monomial& a, const Monomial& b) {
        if (auto c = a.exponents_ <=> b.exponents_; c != 0) return c;
        return a.moment_matrix_id_ <=> b.moment_matrix_id_;
    }

private:
    ExponentMap exponents_;
    MomentMatrixId moment_matrix_id_ = 0;
};

// Products. Exponent sums that would pass 255 fail instead of wrapping:
// "Exponent of {x} would exceed 255 in the product of {left} and {right}."
// (left and right in the order the message of the same product names them).
//
// operator × operator: different indices fail with "Cannot multiply
// operator {a} with moment matrix index {i} with monomial {b} with moment
// matrix index {j}."; equal variables give a^2 (a projector: a).
Result<CommutativeMonomial> multiply(CommutativeOperator a, CommutativeOperator b);

// operator × monomial: different indices fail with "Cannot multiply
// operator {a} with moment matrix index {i} with monomial {m} with moment
// matrix index {j}."; a's exponent grows by one (a projector stays at 1).
Result<CommutativeMonomial> multiply(CommutativeOperator a, const CommutativeMonomial& m);

// monomial × operator: the product commutes, so this is exactly a × m
// (same result and messages); generic code uses it for "monomial times x".
Result<CommutativeMonomial> multiply(const CommutativeMonomial& m, CommutativeOperator a);

// monomial × monomial: different indices fail with "Cannot multiply monomial
// {m1} with moment matrix index {i} with monomial {m2} with moment matrix
// index {j}."; exponents add (projectors stay at 1). Logs one trace record
// per shared variable. Result index m1's.
Result<CommutativeMonomial> multiply(const CommutativeMonomial& m1, const CommutativeMonomial& m2);

// The consuming-left product used by polynomial × monomial, rewriting and
// the relaxation builder. It evaluates m2 × m1, so its messages name m2
// first; the value equals multiply(m1, m2).
Result<CommutativeMonomial> multiply_consuming_left(CommutativeMonomial&& m1, const CommutativeMonomial& m2);

// x ** n: the identity of x's index for n = 0, {x: 1} for a projector,
// otherwise {x: n}. Cannot fail.
CommutativeMonomial power(CommutativeOperator x, Exponent n);

// m ** n by squaring from the identity of m's index; fails only when an
// exponent would pass 255.
Result<CommutativeMonomial> power(const CommutativeMonomial& m, Exponent n);

}  // namespace kalvorin

template <>
struct std::hash<kalvorin::CommutativeMonomial> : kalvorin::AlgebraHash {};
