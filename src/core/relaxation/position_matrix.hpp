// PositionMatrix: where one moment stands in a symbolic matrix, with its coefficients.
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "coefficients/scalar.hpp"
#include "support/canonical.hpp"

namespace kalvorin {

// A (row, column) pair packed into one integer whose order is the row-major
// order of positions: the high half holds the row, the low half the column.
// Rows and columns must stay below 2^32 (a matrix that large could not be
// held in memory anyway).
using PackedPosition = std::uint64_t;

constexpr PackedPosition pack_position(std::size_t row, std::size_t col) {
    return (static_cast<PackedPosition>(row) << 32) | static_cast<PackedPosition>(col & 0xFFFFFFFFu);
}
constexpr std::size_t position_row(PackedPosition p) { return static_cast<std::size_t>(p >> 32); }
constexpr std::size_t position_col(PackedPosition p) { return static_cast<std::size_t>(p & 0xFFFFFFFFu); }


// An ordered map from position (row, column) to a coefficient, stored flat:
// the packed positions ascending, and the coefficients beside them only when
// some coefficient differs from one. A moment matrix holds millions of
// positions whose coefficients are all one, so the common case costs eight
// bytes per position and no tree node.
//
// Writes (assign, add) are only logged; settle() folds them, in the order
// they were made, into the sorted map. Reading a map with unsettled writes is
// a contract violation (debug-asserted): builders settle every map they
// wrote before handing a matrix out (MomentMatrixCore::finish).
template <Coefficient C>
class PositionMatrix {
public:
    using coefficient_type = C;

    PositionMatrix() = default;

    // Trusted: `positions` ascending without repeats; `coefficients` either
    // empty (every coefficient is one) or of the same length.
    PositionMatrix(canonical_t, std::vector<PackedPosition> positions, std::vector<C> coefficients = {})
        : positions_(std::move(positions)), coefficients_(std::move(coefficients)) {
        assert(coefficients_.empty() || coefficients_.size() == positions_.size());
        assert(std::adjacent_find(positions_.begin(), positions_.end(), std::greater_equal<>()) == positions_.end());
    }

    PositionMatrix(const PositionMatrix& other)
        : positions_(other.positions_),
          coefficients_(other.coefficients_),
          pending_(other.pending_ ? std::make_unique<std::vector<Write>>(*other.pending_) : nullptr) {}
    PositionMatrix& operator=(const PositionMatrix& other) {
        if (this != &other) *this = PositionMatrix(other);
        return *this;
    }
    PositionMatrix(PositionMatrix&&) noexcept = default;
    PositionMatrix& operator=(PositionMatrix&&) noexcept = default;

    // After settling, the position holds `value`, whatever it held before.
    void assign(std::size_t row, std::size_t col, C value) { log_write(pack_position(row, col), value, true); }

    // After settling, the position holds its old value plus `value`; a new
    // position starts from zero, so it holds 0 + value (a -0.0 becomes +0.0).
    void add(std::size_t row, std::size_t col, C value) { log_write(pack_position(row, col), value, false); }

    bool settled() const { return pending_ == nullptr; }

    // Folds the logged writes into the map. Each position's writes are applied
    // in the order they were made, so the sums are bit for bit those of
    // writing into an ordered map one write at a time.
    void settle();

    // Number of positions.
    std::size_t size() const {
        assert(settled());
        return positions_.size();
    }
    bool empty() const { return size() == 0; }

    PackedPosition packed(std::size_t k) const { return positions_[k]; }
    std::size_t row(std::size_t k) const { return position_row(positions_[k]); }
    std::size_t col(std::size_t k) const { return position_col(positions_[k]); }
    C coefficient(std::size_t k) const { return coefficients_.empty() ? C{1.0} : coefficients_[k]; }

    // Every coefficient is exactly one (an empty map too).
    bool all_ones() const {
        assert(settled());
        return coefficients_.empty();
    }
    const std::vector<PackedPosition>& positions() const {
        assert(settled());
        return positions_;
    }

    // The coefficient at (row, col), or none.
    std::optional<C> find(std::size_t row, std::size_t col) const {
        assert(settled());
        const PackedPosition key = pack_position(row, col);
        auto at = std::lower_bound(positions_.begin(), positions_.end(), key);
        if (at == positions_.end() || *at != key) return std::nullopt;
        return coefficient(static_cast<std::size_t>(at - positions_.begin()));
    }

    // Heap bytes held (positions and coefficients), for memory reports.
    std::size_t heap_bytes() const {
        return positions_.capacity() * sizeof(PackedPosition) + coefficients_.capacity() * sizeof(C) +
               (pending_ ? sizeof(*pending_) + pending_->capacity() * sizeof(Write) : 0);
    }

    // Same positions with equal coefficients (an implicit one equals 1.0).
    friend bool operator==(const PositionMatrix& a, const PositionMatrix& b) {
        if (a.positions_ != b.positions_) return false;
        for (std::size_t k = 0; k < a.positions_.size(); ++k) {
            if (!(a.coefficient(k) == b.coefficient(k))) return false;
        }
        return true;
    }

private:
    struct Write {
        PackedPosition position;
        C value;
        bool assigns;
    };

    void log_write(PackedPosition position, C value, bool assigns) {
        if (!pending_) pending_ = std::make_unique<std::vector<Write>>();
        pending_->push_back({position, value, assigns});
    }

    std::vector<PackedPosition> positions_;
    std::vector<C> coefficients_;  // empty: every coefficient is one
    std::unique_ptr<std::vector<Write>> pending_;
};

template <Coefficient C>
void PositionMatrix<C>::settle() {
    if (!pending_) return;
    std::vector<Write> writes = std::move(*pending_);
    pending_.reset();
    // A stable sort keeps each position's writes in the order they were made.
    std::stable_sort(writes.begin(), writes.end(),
                     [](const Write& a, const Write& b) { return a.position < b.position; });

    std::vector<PackedPosition> positions;
    std::vector<C> values;
    positions.reserve(positions_.size() + writes.size());
    values.reserve(positions_.size() + writes.size());
    std::size_t old = 0;
    std::size_t w = 0;
    while (old < positions_.size() || w < writes.size()) {
        const bool take_old =
            old < positions_.size() && (w == writes.size() || positions_[old] <= writes[w].position);
        const PackedPosition at = take_old ? positions_[old] : writes[w].position;
        bool present = false;
        C value{};
        if (take_old) {
            value = coefficient(old);
            present = true;
            ++old;
        }
        for (; w < writes.size() && writes[w].position == at; ++w) {
            if (writes[w].assigns) {
                value = writes[w].value;
            } else {
                value = (present ? value : C{}) + writes[w].value;
            }
            present = true;
        }
        positions.push_back(at);
        values.push_back(value);
    }
    const bool ones = std::all_of(values.begin(), values.end(), [](const C& v) { return is_exact_one(v); });
    positions_ = std::move(positions);
    if (ones) {
        coefficients_.clear();
        coefficients_.shrink_to_fit();
    } else {
        coefficients_ = std::move(values);
    }
    positions_.shrink_to_fit();
}

// The sparse triple of a position map: three lists of equal length.
template <Coefficient C>
struct RowColData {
    std::vector<std::size_t> rows;
    std::vector<std::size_t> cols;
    std::vector<C> data;
};

// Walks `positions` in ascending (row, column) order and lists row, column
// and coefficient, the coefficients copied unchanged. The lists are sized
// exactly, so the matrix size is not needed as a capacity hint. The map must
// be settled.
template <Coefficient C>
RowColData<C> position_matrix_to_row_col_data_format(const PositionMatrix<C>& positions,
                                                     [[maybe_unused]] std::size_t size) {
    RowColData<C> out;
    const std::size_t n = positions.size();
    out.rows.resize(n);
    out.cols.resize(n);
    out.data.resize(n);
    const auto& packed = positions.positions();
    for (std::size_t k = 0; k < n; ++k) {
        out.rows[k] = position_row(packed[k]);
        out.cols[k] = position_col(packed[k]);
    }
    if (positions.all_ones()) {
        std::fill(out.data.begin(), out.data.end(), C{1.0});
    } else {
        for (std::size_t k = 0; k < n; ++k) out.data[k] = positions.coefficient(k);
    }
    return out;
}

}  // namespace kalvorin
