// Constraint: a relation between two sides, each a polynomial or a scalar.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "coefficients/scalar.hpp"
#include "polynomial/polynomial.hpp"
#include "support/result.hpp"

namespace kalvorin {

// 0 and 1, as the constraint's kind byte. An inequality always reads
// lhs >= rhs ("<=" swaps the sides when the constraint is built).
enum class ConstraintKind : std::uint8_t { equality = 0, inequality = 1 };

// One side of a relation: a polynomial or a scalar of the same coefficient kind.
template <MonomialType M, Coefficient C>
using ConstraintSide = std::variant<Polynomial<M, C>, C>;

template <MonomialType M, Coefficient C>
struct Constraint {
    using polynomial_type = Polynomial<M, C>;
    using side_type = ConstraintSide<M, C>;

    side_type lhs;
    side_type rhs;
    ConstraintKind kind = ConstraintKind::equality;

    // "Constraint({lhs} {==|>=} {rhs})": polynomial text for a polynomial
    // side, number text (real) or complex text without parentheses
    // (complex) for a scalar side.
    void append_text(std::string& out) const;
    std::string text() const {
        std::string s;
        append_text(s);
        return s;
    }
};

namespace detail {

template <MonomialType M, Coefficient C>
void append_side_text(std::string& out, const ConstraintSide<M, C>& side) {
    if (const auto* p = std::get_if<Polynomial<M, C>>(&side)) {
        p->append_text(out);
    } else {
        append_scalar_text(out, std::get<C>(side));
    }
}

}  // namespace detail

template <MonomialType M, Coefficient C>
void Constraint<M, C>::append_text(std::string& out) const {
    out += "Constraint(";
    detail::append_side_text<M, C>(out, lhs);
    out += kind == ConstraintKind::equality ? " == " : " >= ";
    detail::append_side_text<M, C>(out, rhs);
    out += ')';
}

// lhs - rhs, whatever the kind: scalar a and polynomial P give (-P) + a;
// polynomial P and scalar b give P + (-b) (both can fail with the scalar
// addition's ambiguity message, and warn for a zero polynomial); two
// polynomials give P - Q by merging. Two scalars fail with "Both sides of an
// operator constraint cannot be scalars."
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> into_polynomial_diff(Constraint<M, C>&& constraint) {
    using P = Polynomial<M, C>;
    P* lhs = std::get_if<P>(&constraint.lhs);
    P* rhs = std::get_if<P>(&constraint.rhs);
    if (lhs == nullptr && rhs == nullptr) return fail("Both sides of an operator constraint cannot be scalars.");
    if (lhs == nullptr) return add_scalar(-std::move(*rhs), std::get<C>(constraint.lhs));
    if (rhs == nullptr) return add_scalar(*lhs, negated(std::get<C>(constraint.rhs)));
    return std::move(*lhs) - *rhs;
}

// (polynomial, scalar) reading "polynomial (== or >=) scalar" with the
// constraint's kind: (P, b) for P against b; (P, a) for an equality a == P;
// (-P, -a) for an inequality a >= P, which keeps the direction. Two scalars
// fail with "Cannot convert this constraint to a (polynomial, scalar) form as
// both sides are scalars.", two polynomials with "Cannot convert this
// constraint to a (polynomial, scalar) form as both sides are polynomials."
template <MonomialType M, Coefficient C>
Result<std::pair<Polynomial<M, C>, C>> into_poly_scalar_tuple(Constraint<M, C>&& constraint) {
    using P = Polynomial<M, C>;
    P* lhs = std::get_if<P>(&constraint.lhs);
    P* rhs = std::get_if<P>(&constraint.rhs);
    if (lhs == nullptr && rhs == nullptr) {
        return fail("Cannot convert this constraint to a (polynomial, scalar) form as both sides are scalars.");
    }
    if (lhs != nullptr && rhs != nullptr) {
        return fail("Cannot convert this constraint to a (polynomial, scalar) form as both sides are polynomials.");
    }
    if (lhs != nullptr) return std::pair<P, C>(std::move(*lhs), std::get<C>(constraint.rhs));
    const C a = std::get<C>(constraint.lhs);
    if (constraint.kind == ConstraintKind::equality) return std::pair<P, C>(std::move(*rhs), a);
    return std::pair<P, C>(-std::move(*rhs), negated(a));
}

// A real constraint as a complex one: a scalar x becomes (x, +0.0), every
// polynomial coefficient gets imaginary part +0.0, the kind is kept.
template <MonomialType M>
Constraint<M, Complex> to_complex(const Constraint<M, Real>& constraint) {
    auto promote = [](const ConstraintSide<M, Real>& side) -> ConstraintSide<M, Complex> {
        if (const auto* p = std::get_if<Polynomial<M, Real>>(&side)) return to_complex(*p);
        return to_complex(std::get<Real>(side));
    };
    return Constraint<M, Complex>{promote(constraint.lhs), promote(constraint.rhs), constraint.kind};
}

}  // namespace kalvorin
