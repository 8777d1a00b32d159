// Position tables: the whole position map of a symbolic matrix as parallel flat arrays.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "coefficients/scalar.hpp"
#include "relaxation/moment_matrix.hpp"
#include "support/result.hpp"
#include "support/stop.hpp"

namespace kalvorin {

// Where write_position_table puts one entry per recorded position. Each
// pointer addresses position_table_length(matrix) elements.
//   rows, cols: the position;
//   moments:    the slot of the canonical monomial in the matrix's key order;
//   adjoint:    1 when the entry holds the moment of the monomial's adjoint
//               (the complex conjugate of its moment), else 0;
//   real, imag: the coefficient (imag is 0 for a real coefficient).
// Rows, columns and slots fit in 32 bits: packed positions hold 32-bit rows
// and columns, and the key index numbers keys with 32-bit slots.
struct PositionTableArrays {
    std::uint32_t* rows;
    std::uint32_t* cols;
    std::uint32_t* moments;
    std::uint8_t* adjoint;
    double* real;
    double* imag;
};

// Number of entries of the table: every position of every canonical entry,
// adjoint positions included.
template <MonomialType M, Coefficient C>
std::size_t position_table_length(const MomentMatrixCore<M, C>& matrix) {
    std::size_t n = 0;
    for (const auto& e : matrix.entries()) {
        n += e.positions.size();
        if (e.adjoint_positions) n += e.adjoint_positions->size();
    }
    return n;
}

namespace detail {

inline void split_coefficient(Real value, double& re, double& im) {
    re = value;
    im = 0.0;
}
inline void split_coefficient(const Complex& value, double& re, double& im) {
    re = value.real();
    im = value.imag();
}

template <Coefficient C>
std::size_t write_positions(const PositionMatrix<C>& positions, std::uint32_t slot, std::uint8_t adjoint,
                            const PositionTableArrays& out, std::size_t at) {
    const auto& packed = positions.positions();
    const bool ones = positions.all_ones();
    for (std::size_t k = 0; k < packed.size(); ++k, ++at) {
        out.rows[at] = static_cast<std::uint32_t>(position_row(packed[k]));
        out.cols[at] = static_cast<std::uint32_t>(position_col(packed[k]));
        out.moments[at] = slot;
        out.adjoint[at] = adjoint;
        if (ones) {
            out.real[at] = 1.0;
            out.imag[at] = 0.0;
        } else {
            split_coefficient(positions.coefficient(k), out.real[at], out.imag[at]);
        }
    }
    return at;
}

}  // namespace detail

// Fills the table in the order of as_row_col_data_format flattened: the
// canonical monomials in key order, for each its positions and then its
// adjoint positions, both ascending by (row, column). Coefficients are
// copied unchanged. The matrix must be finished. Returns false, with the
// arrays partly written, when the thread's stop hook asked to stop.
template <MonomialType M, Coefficient C>
bool write_position_table(const MomentMatrixCore<M, C>& matrix, const PositionTableArrays& out) {
    assert(matrix.finished());
    assert(matrix.entry_count() <= std::numeric_limits<std::uint32_t>::max());
    std::size_t at = 0;
    StopCheck stop(1u << 16);
    for (std::size_t k = 0; k < matrix.entry_count(); ++k) {
        const auto& e = matrix.entry(k);
        if (stop(1 + e.positions.size())) return false;
        const auto slot = static_cast<std::uint32_t>(k);
        at = detail::write_positions(e.positions, slot, 0, out, at);
        if (e.adjoint_positions) at = detail::write_positions(*e.adjoint_positions, slot, 1, out, at);
    }
    return true;
}

// The slot in `reference`'s key order of every key of `matrix`, in
// `matrix`'s key order: how a localising matrix's moments are numbered by
// the moment matrix they share variables with. Fails with "{m} is not a
// canonical monomial of the moment matrix." for the first key of `matrix`
// that is not a key of `reference`.
template <MonomialType M, Coefficient C>
Result<std::vector<std::uint32_t>> key_slots(const MomentMatrixCore<M, C>& reference,
                                             const MomentMatrixCore<M, C>& matrix) {
    std::vector<std::uint32_t> out(matrix.entry_count());
    for (std::size_t k = 0; k < matrix.entry_count(); ++k) {
        auto slot = reference.find(matrix.key(k));
        if (!slot) return fail(matrix.key(k).text() + " is not a canonical monomial of the moment matrix.");
        out[k] = static_cast<std::uint32_t>(*slot);
    }
    return out;
}

}  // namespace kalvorin
