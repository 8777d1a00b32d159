// Polynomial text: how a coefficient map prints.
#pragma once

#include <span>
#include <string>

#include "coefficients/coefficient_map.hpp"
#include "monomial/monomial.hpp"

namespace kalvorin {

// The zero polynomial prints "0". Otherwise each term, in monomial order, is
// a sign piece and a body.
//
// Real coefficient c: the first term is preceded by "-" when c < 0, later
// ones by " - " or " + " (NaN is not negative); the body is M when |c| is 1,
// else "|c| * M". The constant term prints as |c| for commutative monomials
// and as "|c| * I" (or "I") for non-commutative ones.
//
// Complex coefficient: (re, 0) with re < 0 and (0, im) with im < 0 count as
// negative and print their magnitude; the first negative term starts with
// "- ". Bodies: "M" for (1, 0), "r * M" for a real value, "(r+ii) * M" for a
// full complex value, "ii * M" for an imaginary one; the commutative
// constant prints r, r+ii or ii without "* M".
template <class M, class C>
void append_terms_text(std::string& out, std::span<const Term<M, C>> terms) {
    if (terms.empty()) {
        out += '0';
        return;
    }
    constexpr bool commutative = M::kind == Commutativity::commutative;
    bool first = true;
    for (const auto& term : terms) {
        const bool constant = term.monomial.is_identity();
        auto append_monomial = [&] {
            if (constant) {
                out += 'I';
            } else {
                term.monomial.append_text(out);
            }
        };
        if constexpr (std::is_same_v<C, Real>) {
            const Real c = term.coefficient;
            const bool negative = c < 0;
            if (first) {
                if (negative) out += '-';
            } else {
                out += negative ? " - " : " + ";
            }
            const Real a = negative ? -c : c;
            if (constant && commutative) {
                append_number_text(out, a);
            } else if (a == 1.0) {
                append_monomial();
            } else {
                append_number_text(out, a);
                out += " * ";
                append_monomial();
            }
        } else {
            double r = term.coefficient.real();
            double i = term.coefficient.imag();
            bool negative = false;
            if (i == 0 && r < 0) {
                negative = true;
                r = -r;
            } else if (r == 0 && i < 0) {
                negative = true;
                i = -i;
            }
            if (first) {
                if (negative) out += "- ";
            } else {
                out += negative ? " - " : " + ";
            }
            if (constant && commutative) {
                if (i == 0) {
                    append_number_text(out, r);
                } else if (r != 0) {
                    append_complex_text(out, Complex{r, i});
                } else {
                    append_number_text(out, i);
                    out += 'i';
                }
            } else if (r == 1.0 && i == 0) {
                append_monomial();
            } else if (i == 0) {
                append_number_text(out, r);
                out += " * ";
                append_monomial();
            } else if (r != 0) {
                out += '(';
                append_complex_text(out, Complex{r, i});
                out += ") * ";
                append_monomial();
            } else {
                append_number_text(out, i);
                out += "i * ";
                append_monomial();
            }
        }
        first = false;
    }
}

}  // namespace kalvorin
