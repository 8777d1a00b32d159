// Polynomial: a coefficient map over one monomial kind and one coefficient kind.
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "coefficients/coefficient_map.hpp"
#include "coefficients/scalar.hpp"
#include "logging/log.hpp"
#include "monomial/exponent_map.hpp"
#include "monomial/word.hpp"
#include "polynomial/polynomial_text.hpp"
#include "support/canonical.hpp"
#include "support/result.hpp"

namespace kalvorin {

// A finite sum of monomials with real or complex coefficients, stored as a
// coefficient map sorted by the monomial order. The zero polynomial is the
// empty map; the constant term sits on the identity monomial of its index.
// No moment matrix index is stored: it is read off the monomials.
//
// Maps built by merging (sums, differences) never hold a zero coefficient;
// maps built by accumulation (scalar addition, products, from_terms) can hold
// an explicit zero when the first value for a monomial was zero.
template <MonomialType M, Coefficient C>
class Polynomial {
public:
    using monomial_type = M;
    using coefficient_type = C;
    using operator_type = typename M::operator_type;
    using term_type = Term<M, C>;
    using map_type = CoefficientMap<M, C>;
    using const_iterator = typename map_type::const_iterator;

    // The zero polynomial.
    Polynomial() = default;

    // {m: 1}
    explicit Polynomial(M monomial) { terms_.push_back({std::move(monomial), C{1.0}}); }

    // {monomial of x: 1}
    explicit Polynomial(operator_type x) : Polynomial(M(x)) {}

    // Trusted: terms sorted by monomial with unique monomials.
    Polynomial(canonical_t, map_type terms) : terms_(std::move(terms)) {
        assert(std::adjacent_find(terms_.begin(), terms_.end(), [](const term_type& a, const term_type& b) {
                   return !(a.monomial < b.monomial);
               }) == terms_.end());
    }

    // Accumulates the terms in the given order through manage_entry, so
    // repeated monomials add up, an exactly cancelling sum removes the term
    // and a zero first value is kept.
    static Polynomial from_terms(std::vector<term_type> terms) {
        return Polynomial(canonical, fold_contributions(std::move(terms), FoldRule::accumulate));
    }

    const map_type& terms() const& { return terms_; }
    map_type release_terms() && { return std::move(terms_); }
    const_iterator begin() const { return terms_.begin(); }
    const_iterator end() const { return terms_.end(); }
    std::size_t size() const { return terms_.size(); }
    bool is_zero() const { return terms_.empty(); }

    // The coefficient stored for m, or null when m has no term.
    const C* coefficient_of(const M& m) const {
        auto at = std::lower_bound(terms_.begin(), terms_.end(), m,
                                   [](const term_type& t, const M& k) { return t.monomial < k; });
        return (at != terms_.end() && at->monomial == m) ? &at->coefficient : nullptr;
    }

    // Every term (m, c) becomes (adjoint m, conjugate c), re-sorted.
    Polynomial adjoint() const;

    // Keeps real c when |c| > delta (NaN never survives; a NaN delta removes
    // everything). Complex: parts with magnitude <= delta become +0.0 first,
    // then the term survives when the modulus of what is left exceeds delta.
    Polynomial chop(double delta) const;

    // Largest monomial degree (8-bit), 0 for the zero polynomial.
    Degree degree() const;

    // The terms grouped by the moment matrix index of their monomials,
    // ascending by index; empty for the zero polynomial.
    std::map<MomentMatrixId, Polynomial> by_moment_matrix_id() const;

    // The index shared by all monomials; none for the zero polynomial and
    // for a polynomial that mixes indices.
    std::optional<MomentMatrixId> get_unique_moment_matrix_id() const;

    void append_text(std::string& out) const { append_terms_text<M, C>(out, std::span<const term_type>(terms_)); }
    std::string text() const {
        std::string s;
        append_text(s);
        return s;
    }

    // Structural equality (same terms, same coefficients; NaN differs).
    friend bool operator==(const Polynomial&, const Polynomial&) = default;

private:
    map_type terms_;
};

using RealCommutativePolynomial = Polynomial<CommutativeMonomial, Real>;
using ComplexCommutativePolynomial = Polynomial<CommutativeMonomial, Complex>;
using RealNonCommutativePolynomial = Polynomial<NonCommutativeMonomial, Real>;
using ComplexNonCommutativePolynomial = Polynomial<NonCommutativeMonomial, Complex>;

// The polynomial type of a commutativity and coefficient kind.
template <Commutativity K, Coefficient C>
using PolynomialOf = Polynomial<Monomial<K>, C>;

// ---------------------------------------------------------------------------
// Conversions

// Every coefficient c becomes (c, +0.0).
template <MonomialType M>
Polynomial<M, Complex> to_complex(const Polynomial<M, Real>& p) {
    CoefficientMap<M, Complex> terms;
    terms.reserve(p.size());
    for (const auto& t : p) terms.push_back({t.monomial, to_complex(t.coefficient)});
    return Polynomial<M, Complex>(canonical, std::move(terms));
}
template <MonomialType M>
const Polynomial<M, Complex>& to_complex(const Polynomial<M, Complex>& p) {
    return p;
}

// The one-term polynomial {m: 1} or {monomial of x: 1} with coefficient kind C.
template <Coefficient C, Commutativity K>
Polynomial<Monomial<K>, C> to_polynomial(const Monomial<K>& m) {
    return Polynomial<Monomial<K>, C>(m);
}
template <Coefficient C, Commutativity K>
Polynomial<Monomial<K>, C> to_polynomial(Operator<K> x) {
    return Polynomial<Monomial<K>, C>(x);
}

// ---------------------------------------------------------------------------
// Sums and differences. Each operand may be an operator, a monomial or a
// polynomial of one commutativity; operators and monomials count as real
// {m: 1}, and a real side meeting a complex side is converted first. The
// maps merge, so cancelling terms disappear; no moment matrix index is
// compared. Cannot fail.

namespace detail {

template <class T>
struct AlgebraOperand;
template <Commutativity K>
struct AlgebraOperand<Operator<K>> {
    using monomial = Monomial<K>;
    using coefficient = Real;
};
template <Commutativity K>
struct AlgebraOperand<Monomial<K>> {
    using monomial = Monomial<K>;
    using coefficient = Real;
};
template <class M, class C>
struct AlgebraOperand<Polynomial<M, C>> {
    using monomial = M;
    using coefficient = C;
};

template <class A, class B>
using sum_coefficient_t =
    std::conditional_t<std::is_same_v<typename AlgebraOperand<A>::coefficient, Complex> ||
                           std::is_same_v<typename AlgebraOperand<B>::coefficient, Complex>,
                       Complex, Real>;

// The operand as a coefficient map of kind C (borrowed when it already is one).
template <Coefficient C, class T>
decltype(auto) as_map(const T& value) {
    if constexpr (std::is_same_v<T, Polynomial<typename AlgebraOperand<T>::monomial, C>>) {
        return (value.terms());
    } else if constexpr (requires { value.terms(); }) {
        return CoefficientMap<typename AlgebraOperand<T>::monomial, C>(to_complex(value).release_terms());
    } else {
        return CoefficientMap<typename AlgebraOperand<T>::monomial, C>(
            Polynomial<typename AlgebraOperand<T>::monomial, C>(value).release_terms());
    }
}

}  // namespace detail

template <class T>
concept AlgebraValue = requires { typename detail::AlgebraOperand<std::remove_cvref_t<T>>::monomial; };

template <AlgebraValue A, AlgebraValue B>
    requires std::is_same_v<typename detail::AlgebraOperand<A>::monomial, typename detail::AlgebraOperand<B>::monomial>
auto add(const A& a, const B& b) {
    using C = detail::sum_coefficient_t<A, B>;
    using M = typename detail::AlgebraOperand<A>::monomial;
    return Polynomial<M, C>(canonical, merge_btreemaps(detail::as_map<C>(a), detail::as_map<C>(b), AddRule{}));
}

template <AlgebraValue A, AlgebraValue B>
    requires std::is_same_v<typename detail::AlgebraOperand<A>::monomial, typename detail::AlgebraOperand<B>::monomial>
auto subtract(const A& a, const B& b) {
    using C = detail::sum_coefficient_t<A, B>;
    using M = typename detail::AlgebraOperand<A>::monomial;
    return Polynomial<M, C>(canonical, merge_btreemaps(detail::as_map<C>(a), detail::as_map<C>(b), SubtractRule{}));
}

template <MonomialType M, Coefficient C>
Polynomial<M, C> operator+(const Polynomial<M, C>& a, const Polynomial<M, C>& b) {
    return Polynomial<M, C>(canonical, merge_btreemaps(a.terms(), b.terms(), AddRule{}));
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> operator+(Polynomial<M, C>&& a, const Polynomial<M, C>& b) {
    return Polynomial<M, C>(canonical, merge_btreemaps(std::move(a).release_terms(), b.terms(), AddRule{}));
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> operator-(const Polynomial<M, C>& a, const Polynomial<M, C>& b) {
    return Polynomial<M, C>(canonical, merge_btreemaps(a.terms(), b.terms(), SubtractRule{}));
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> operator-(Polynomial<M, C>&& a, const Polynomial<M, C>& b) {
    return Polynomial<M, C>(canonical, merge_btreemaps(std::move(a).release_terms(), b.terms(), SubtractRule{}));
}

// ---------------------------------------------------------------------------
// Negation: every coefficient negated (both parts of a complex one).

template <MonomialType M, Coefficient C>
Polynomial<M, C> operator-(const Polynomial<M, C>& p) {
    CoefficientMap<M, C> terms;
    terms.reserve(p.size());
    for (const auto& t : p) terms.push_back({t.monomial, negated(t.coefficient)});
    return Polynomial<M, C>(canonical, std::move(terms));
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> operator-(Polynomial<M, C>&& p) {
    auto terms = std::move(p).release_terms();
    for (auto& t : terms) t.coefficient = negated(t.coefficient);
    return Polynomial<M, C>(canonical, std::move(terms));
}

// {monomial of x: -1} / {m: -1}
template <Commutativity K>
Polynomial<Monomial<K>, Real> negate(Operator<K> x) {
    return Polynomial<Monomial<K>, Real>(canonical, {{Monomial<K>(x), -1.0}});
}
template <Commutativity K>
Polynomial<Monomial<K>, Real> negate(const Monomial<K>& m) {
    return Polynomial<Monomial<K>, Real>(canonical, {{m, -1.0}});
}

// ---------------------------------------------------------------------------
// Scalars

// Warning text of a scalar added to the zero polynomial.
template <Coefficient C>
std::string zero_polynomial_scalar_warning(const C& s) {
    std::string message;
    append_scalar_text(message, s);
    message += " was added to a zero polynomial, its moment matrix index has been set to 0.";
    return message;
}

inline constexpr const char* ambiguous_scalar_addition_message =
    "Adding a scalar to a polynomial with monomials having different moment matrix indices is ambiguous. \n"
    "                Use the dedicated identity operator instead.";

// p + s. A zero s returns a copy, nothing else examined. The zero polynomial
// gives {identity of index 0: s} and logs the warning "{s} was added to a zero
// polynomial, its moment matrix index has been set to 0." (polynomial
// target). When all monomials share index k, s is accumulated into the
// identity of k (a cancelled constant disappears). Mixed indices fail with
// "Adding a scalar to a polynomial with monomials having different moment
// matrix indices is ambiguous. " + line break + 16 spaces + "Use the
// dedicated identity operator instead.".
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> add_scalar(const Polynomial<M, C>& p, C s) {
    if (is_zero(s)) return p;
    if (p.is_zero()) {
        log::warn(log::polynomial_target, [&] { return zero_polynomial_scalar_warning(s); });
        return Polynomial<M, C>(canonical, {{M::identity(0), s}});
    }
    auto index = p.get_unique_moment_matrix_id();
    if (!index) return fail(ambiguous_scalar_addition_message);
    auto terms = p.terms();
    manage_entry(terms, M::identity(*index), s);
    return Polynomial<M, C>(canonical, std::move(terms));
}
// A real polynomial plus a complex scalar is converted to complex first.
template <MonomialType M>
Result<Polynomial<M, Complex>> add_scalar(const Polynomial<M, Real>& p, Complex s) {
    return add_scalar(to_complex(p), s);
}

// p - s, computed as p + (-s) (both parts of a complex s negated).
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> subtract_scalar(const Polynomial<M, C>& p, C s) {
    return add_scalar(p, negated(s));
}
template <MonomialType M>
Result<Polynomial<M, Complex>> subtract_scalar(const Polynomial<M, Real>& p, Complex s) {
    return add_scalar(to_complex(p), negated(s));
}

// p × s: a zero s gives the zero polynomial; otherwise every coefficient is
// multiplied (complex: component-wise product), and no term is removed even
// if a product underflows to zero.
template <MonomialType M, Coefficient C>
Polynomial<M, C> multiply_scalar(const Polynomial<M, C>& p, C s) {
    if (is_zero(s)) return {};
    CoefficientMap<M, C> terms;
    terms.reserve(p.size());
    for (const auto& t : p) terms.push_back({t.monomial, multiply_coefficients(t.coefficient, s)});
    return Polynomial<M, C>(canonical, std::move(terms));
}
// A real polynomial times a complex scalar is converted first.
template <MonomialType M>
Polynomial<M, Complex> multiply_scalar(const Polynomial<M, Real>& p, Complex s) {
    return multiply_scalar(to_complex(p), s);
}
// A complex polynomial times a real r is multiplied by (r, 0).
template <MonomialType M>
Polynomial<M, Complex> multiply_scalar(const Polynomial<M, Complex>& p, Real r) {
    return multiply_scalar(p, to_complex(r));
}

// m × s: the zero polynomial for a zero s, otherwise {m: s}.
template <Coefficient C, Commutativity K>
Polynomial<Monomial<K>, C> scale(const Monomial<K>& m, C s) {
    if (is_zero(s)) return {};
    return Polynomial<Monomial<K>, C>(canonical, {{m, s}});
}

// ---------------------------------------------------------------------------
// Member definitions

template <MonomialType M, Coefficient C>
Polynomial<M, C> Polynomial<M, C>::adjoint() const {
    map_type terms;
    terms.reserve(terms_.size());
    for (const auto& t : terms_) terms.push_back({t.monomial.adjoint(), conjugate_of(t.coefficient)});
    // The adjoint is injective, so the keys stay unique.
    std::sort(terms.begin(), terms.end(),
              [](const term_type& a, const term_type& b) { return a.monomial < b.monomial; });
    return Polynomial(canonical, std::move(terms));
}

template <MonomialType M, Coefficient C>
Polynomial<M, C> Polynomial<M, C>::chop(double delta) const {
    map_type kept;
    for (const auto& t : terms_) {
        if constexpr (std::is_same_v<C, Real>) {
            // A NaN coefficient or delta fails the comparison and is removed.
            if (std::abs(t.coefficient) > delta) kept.push_back(t);
        } else {
            double re = t.coefficient.real();
            double im = t.coefficient.imag();
            if (std::abs(re) <= delta) re = 0.0;
            if (std::abs(im) <= delta) im = 0.0;
            if (std::hypot(re, im) > delta) kept.push_back({t.monomial, Complex{re, im}});
        }
    }
    return Polynomial(canonical, std::move(kept));
}

template <MonomialType M, Coefficient C>
Degree Polynomial<M, C>::degree() const {
    Degree d = 0;
    for (const auto& t : terms_) d = std::max(d, t.monomial.degree());
    return d;
}

template <MonomialType M, Coefficient C>
std::map<MomentMatrixId, Polynomial<M, C>> Polynomial<M, C>::by_moment_matrix_id() const {
    std::map<MomentMatrixId, map_type> groups;
    // Terms arrive in monomial order, so each group stays sorted.
    for (const auto& t : terms_) groups[t.monomial.moment_matrix_id()].push_back(t);
    std::map<MomentMatrixId, Polynomial> result;
    for (auto& [id, terms] : groups) result.emplace(id, Polynomial(canonical, std::move(terms)));
    return result;
}

template <MonomialType M, Coefficient C>
std::optional<MomentMatrixId> Polynomial<M, C>::get_unique_moment_matrix_id() const {
    if (terms_.empty()) return std::nullopt;
    const MomentMatrixId first = terms_.front().monomial.moment_matrix_id();
    for (const auto& t : terms_) {
        if (t.monomial.moment_matrix_id() != first) return std::nullopt;
    }
    return first;
}

}  // namespace kalvorin
