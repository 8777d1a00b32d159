// Number text: shortest round-trip decimals without exponent.
#include "text/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "operator/operator.hpp"

namespace kalvorin {

void append_number_text(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest digits that read back come from the scientific form; the
    // fixed form would spell out the exact binary value of a large double
    // (1e23 as 99999999999999991611392), which is not what reads back
    // shortest. So take the digits and the exponent, then lay them out
    // without an exponent.
    char scientific[32];
    auto [end, ec] = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    const char* p = scientific;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    const char* e = std::find(p, static_cast<const char*>(end), 'e');
    char digits[24];
    std::size_t n = 0;
    for (const char* q = p; q != e; ++q) {
        if (*q != '.') digits[n++] = *q;
    }
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
    // digits = d0 d1 ... d(n-1), value = d0.d1... * 10^exponent: the first
    // `point` digits stand before the decimal point.
    const long point = long{exponent} + 1;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, n);
    } else if (static_cast<std::size_t>(point) >= n) {
        out.append(digits, n);
        out.append(static_cast<std::size_t>(point) - n, '0');
    } else {
        out.append(digits, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits + point, n - static_cast<std::size_t>(point));
    }
}

std::string number_text(double value) {
    std::string s;
    append_number_text(s, value);
    return s;
}

void append_complex_text(std::string& out, Complex value) {
    double re = value.real();
    double im = value.imag();
    if (re < 0) {
        out += '-';
        append_number_text(out, -re);
    } else {
        append_number_text(out, re);
    }
    if (im < 0) {
        out += '-';
        append_number_text(out, -im);
    } else {
        out += '+';
        append_number_text(out, im);
    }
    out += 'i';
}

std::string complex_text(Complex value) {
    std::string s;
    append_complex_text(s, value);
    return s;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace kalvorin
