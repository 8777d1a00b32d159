// Number text: shortest round-trip decimals without exponent.
#include "text/number_text.hpp"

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
    // Fixed notation of the smallest subnormal needs a little over 330 chars.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, end);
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
