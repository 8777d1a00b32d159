// Scalars: real and complex coefficients, their exact zero test and text.
#pragma once

#include <cmath>
#include <complex>
#include <concepts>
#include <string>
#include <type_traits>

#include "text/number_text.hpp"

namespace kalvorin {

using Real = double;
// Complex (a pair of doubles) is declared with the number text.

template <class C>
concept Coefficient = std::same_as<C, Real> || std::same_as<C, Complex>;

template <class C>
inline constexpr bool is_complex_v = std::is_same_v<C, Complex>;

// Exact zero test: 0.0 and -0.0 are zero, NaN is not; a complex number is
// zero only when both parts are. No tolerance anywhere.
constexpr bool is_zero(Real value) { return value == 0.0; }
inline bool is_zero(const Complex& value) { return value.real() == 0.0 && value.imag() == 0.0; }
constexpr bool is_zero(unsigned char exponent) { return exponent == 0; }

// Component-wise complex product (ac - bd) + (ad + bc)i. Spelled out because
// the library operator may take a different route for infinities and NaN,
// and coefficients must be bit-reproducible.
inline Complex complex_multiply(const Complex& x, const Complex& y) {
    const double a = x.real(), b = x.imag(), c = y.real(), d = y.imag();
    return {a * c - b * d, a * d + b * c};
}

inline Real multiply_coefficients(Real x, Real y) { return x * y; }
inline Complex multiply_coefficients(const Complex& x, const Complex& y) { return complex_multiply(x, y); }

// A real coefficient meeting a complex operand becomes (c, +0.0).
inline Complex to_complex(Real value) { return {value, 0.0}; }
inline Complex to_complex(const Complex& value) { return value; }

// The conjugate negates the imaginary part; a real number is its own.
inline Real conjugate_of(Real value) { return value; }
inline Complex conjugate_of(const Complex& value) { return {value.real(), -value.imag()}; }

// Both parts of a complex number are negated.
inline Real negated(Real value) { return -value; }
inline Complex negated(const Complex& value) { return {-value.real(), -value.imag()}; }

// True for exactly the bits of the scalar one (1.0, or 1.0 + 0.0i with a
// positive zero): the value a position map may leave implicit, and the
// coefficient that makes a rule plain.
inline bool is_exact_one(Real value) { return value == 1.0; }
inline bool is_exact_one(const Complex& value) {
    return value.real() == 1.0 && value.imag() == 0.0 && !std::signbit(value.imag());
}

// The scalar as it appears in messages: number text or complex text
// (1, 1+2i, 3+0i).
inline void append_scalar_text(std::string& out, Real value) { append_number_text(out, value); }
inline void append_scalar_text(std::string& out, const Complex& value) { append_complex_text(out, value); }
template <Coefficient C>
std::string scalar_text(const C& value) {
    std::string s;
    append_scalar_text(s, value);
    return s;
}

}  // namespace kalvorin
