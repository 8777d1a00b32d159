// Products of polynomials with operators, monomials and polynomials, and powers.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "polynomial/polynomial.hpp"
#include "support/exponentiation.hpp"
#include "support/stop.hpp"

namespace kalvorin {

namespace detail {

inline constexpr const char* mixed_polynomial_times_operator_message =
    "Cannot multiply a polynomial with monomials having different moment matrix indices with an operator.";

inline constexpr const char* mixed_polynomial_product_message =
    "Can't multiply a polynomial having monomials with different moment matrix indices with another \n"
    "                polynomial.";

inline constexpr const char* mixed_polynomial_power_message =
    "Can't compute the power of a polynomial having monomials with different moment matrix indices.";

// Checks of a non-zero polynomial p times an operator or monomial q.
template <class P, class Q>
Result<void> check_polynomial_times_factor(const P& p, const Q& q) {
    auto index = p.get_unique_moment_matrix_id();
    if (!index) return fail(mixed_polynomial_times_operator_message);
    if (*index != q.moment_matrix_id()) {
        std::string message = "Cannot multiply polynomial ";
        p.append_text(message);
        message += " with monomials having moment matrix index ";
        message += std::to_string(*index);
        message += " with operator ";
        q.append_text(message);
        message += " having moment matrix index ";
        message += std::to_string(q.moment_matrix_id());
        message += '.';
        return fail(std::move(message));
    }
    return {};
}

// Distributes `term_product(term monomial) -> Result<M>` over the terms of p,
// keeping each term's coefficient, and accumulates through manage_entry.
template <MonomialType M, Coefficient C, class TermProduct>
Result<Polynomial<M, C>> distribute(const Polynomial<M, C>& p, TermProduct&& term_product) {
    std::vector<Term<M, C>> contributions;
    contributions.reserve(p.size());
    StopCheck stop;
    for (const auto& t : p) {
        if (stop()) return fail(stopped_message);
        auto product = term_product(t.monomial);
        if (!product) return fail(std::move(product.error()));
        contributions.push_back({std::move(*product), t.coefficient});
    }
    return Polynomial<M, C>(canonical, fold_contributions(std::move(contributions), FoldRule::accumulate));
}

}  // namespace detail

// p × m. The zero polynomial gives zero without any check. Otherwise the
// monomials of p must share one index ("Cannot multiply a polynomial with
// monomials having different moment matrix indices with an operator.") equal
// to m's ("Cannot multiply polynomial {p} with monomials having moment
// matrix index {k} with operator {m} having moment matrix index {j}."). Each
// term's monomial is multiplied by m; coinciding products accumulate.
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> multiply(const Polynomial<M, C>& p, const M& m) {
    if (p.is_zero()) return Polynomial<M, C>{};
    if (auto checked = detail::check_polynomial_times_factor(p, m); !checked) return fail(std::move(checked.error()));
    return detail::distribute(p, [&m](const M& term) { return multiply_consuming_left(M(term), m); });
}

// p × x, with the same checks and messages as p × monomial (the operator's
// text and index in the second message).
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> multiply(const Polynomial<M, C>& p, typename M::operator_type x) {
    if (p.is_zero()) return Polynomial<M, C>{};
    if (auto checked = detail::check_polynomial_times_factor(p, x); !checked) return fail(std::move(checked.error()));
    return detail::distribute(p, [x](const M& term) { return multiply(term, x); });
}

// x × p, without checks: the first term (in monomial order) whose monomial
// cannot be multiplied fails with the monomial product's message.
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> multiply(typename M::operator_type x, const Polynomial<M, C>& p) {
    return detail::distribute(p, [x](const M& term) { return multiply(x, term); });
}

// m × p, without checks, like x × p.
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> multiply(const M& m, const Polynomial<M, C>& p) {
    return detail::distribute(p, [&m](const M& term) { return multiply(m, term); });
}

// a × b. Either zero gives zero without any check. Each side's monomials must
// share one index ("Can't multiply a polynomial having monomials with
// different moment matrix indices with another " + line break + 16 spaces +
// "polynomial."), and the two indices must agree ("Can't multiply
// polynomial {a} with monomials having moment matrix index {i} with
// polynomial {b} with " + line break + 20 spaces + "monomials having moment
// matrix index {j}", no final period). Every left term times every right
// term, left outer, coefficients multiplied, accumulated through
// manage_entry.
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> multiply(const Polynomial<M, C>& a, const Polynomial<M, C>& b) {
    if (a.is_zero() || b.is_zero()) return Polynomial<M, C>{};
    const auto a_index = a.get_unique_moment_matrix_id();
    const auto b_index = b.get_unique_moment_matrix_id();
    if (!a_index || !b_index) return fail(detail::mixed_polynomial_product_message);
    if (*a_index != *b_index) {
        std::string message = "Can't multiply polynomial ";
        a.append_text(message);
        message += " with monomials having moment matrix index ";
        message += std::to_string(*a_index);
        message += " with polynomial ";
        b.append_text(message);
        message += " with \n                    monomials having moment matrix index ";
        message += std::to_string(*b_index);
        return fail(std::move(message));
    }
    std::vector<Term<M, C>> contributions;
    contributions.reserve(a.size() * b.size());
    StopCheck stop;
    for (const auto& left : a) {
        if (stop(b.size())) return fail(stopped_message);
        for (const auto& right : b) {
            auto product = multiply(left.monomial, right.monomial);
            if (!product) return fail(std::move(product.error()));
            contributions.push_back({std::move(*product), multiply_coefficients(left.coefficient, right.coefficient)});
        }
    }
    auto folded = fold_contributions(std::move(contributions), FoldRule::accumulate, &stop);
    if (stop.stopped()) return fail(stopped_message);
    return Polynomial<M, C>(canonical, std::move(folded));
}

// p ** n. The zero polynomial gives zero for every n (0 included); mixed
// indices fail with "Can't compute the power of a polynomial having
// monomials with different moment matrix indices."; otherwise power by
// squaring from {identity of k: 1}, so p ** 0 is the constant 1 of p's index.
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> power(const Polynomial<M, C>& p, Exponent n) {
    if (p.is_zero()) return Polynomial<M, C>{};
    const auto index = p.get_unique_moment_matrix_id();
    if (!index) return fail(detail::mixed_polynomial_power_message);
    Polynomial<M, C> identity(canonical, {{M::identity(*index), C{1.0}}});
    return fallible_exponentiation_by_squaring(
        p, std::move(identity), n,
        [](const Polynomial<M, C>& x, const Polynomial<M, C>& y) { return multiply(x, y); });
}

}  // namespace kalvorin
