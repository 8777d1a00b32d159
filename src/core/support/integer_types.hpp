// Integer widths shared across the algebra, named once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalvorin {

// Operator index within a label (0..255).
using OperatorIndex = std::uint8_t;
// Moment matrix index; for non-commutative operators it is also the party.
using MomentMatrixId = std::uint8_t;
// Commutative exponents, degrees and relaxation levels: all 8-bit by design.
using Exponent = std::uint8_t;
using Degree = std::uint8_t;
// Unicode scalar value of a label.
using Label = char32_t;

static_assert(sizeof(char32_t) == 4, "labels are 32-bit code points");

}  // namespace kalvorin
