// Number text: how doubles and complex numbers appear in texts and messages.
#pragma once

#include <complex>
#include <string>

namespace kalvorin {

using Complex = std::complex<double>;

// Shortest decimal that reads back to the same double, never with an
// exponent: 1 for 1.0, 0.0000000001 for 1e-10, 1 and 23 zeros for 1e23 (not
// the exact binary value 99999999999999991611392), -0 for -0.0, NaN, inf, -inf.
void append_number_text(std::string& out, double value);
std::string number_text(double value);

// 1+2i, -1.5-0.5i, 0+1i, 3+0i (no spaces, sign of each part spelled out).
void append_complex_text(std::string& out, Complex value);
std::string complex_text(Complex value);

// Text of an 8-bit (or any unsigned) integer in decimal.
inline std::string integer_text(unsigned long long value) { return std::to_string(value); }

}  // namespace kalvorin
