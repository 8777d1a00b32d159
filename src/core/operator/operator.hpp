// Operator: one commutative variable or one non-commutative operator.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "support/integer_types.hpp"

namespace kalvorin {

enum class Commutativity : std::uint8_t { commutative, noncommutative };

// Multiplier of the 32-bit multiplicative hash shared by operators and monomials.
inline constexpr std::uint32_t hash_multiplier = 0x93D765DDu;

constexpr std::uint32_t rotate_left(std::uint32_t h, unsigned bits) {
    return (h << bits) | (h >> (32 - bits));
}

// Python refuses -1 as a hash value, so -1 is reported as -2.
constexpr std::int32_t python_hash_from(std::uint32_t h) {
    auto s = static_cast<std::int32_t>(h);
    return s == -1 ? -2 : s;
}

// One variable of the algebra, packed into a single 64-bit key whose integer
// order IS the operator order (index, label, conjugate/adjoint,
// real/hermitian, projector, moment matrix index), so equality and ordering
// are one integer comparison on the hot paths of products and rewriting.
//
// The two instantiations share the layout; the flag names differ:
//   commutative:     conjugate / real
//   non-commutative: adjoint   / hermitian
// Invariants kept by every way of making one: projector implies
// self-adjoint, and a self-adjoint operator never carries the conjugate flag.
template <Commutativity K>
class Operator {
public:
    static constexpr Commutativity kind = K;

    constexpr Operator() = default;

    // Builds exactly the fields given; callers keep the invariants above.
    static constexpr Operator make(Label label, OperatorIndex index, bool conjugate, bool self_adjoint,
                                   bool projector, MomentMatrixId moment_matrix_id) {
        Operator op;
        op.key_ = (std::uint64_t{index} << index_shift) | (std::uint64_t{label} << label_shift) |
                  (std::uint64_t{conjugate} << conjugate_shift) |
                  (std::uint64_t{self_adjoint} << self_adjoint_shift) |
                  (std::uint64_t{projector} << projector_shift) | std::uint64_t{moment_matrix_id};
        return op;
    }

    constexpr Label label() const { return static_cast<Label>((key_ >> label_shift) & label_mask); }
    constexpr OperatorIndex index() const { return static_cast<OperatorIndex>(key_ >> index_shift); }
    // conjugate (commutative) or adjoint (non-commutative) flag
    constexpr bool is_conjugate() const { return (key_ >> conjugate_shift) & 1u; }
    // real (commutative) or hermitian (non-commutative) flag
    constexpr bool is_self_adjoint() const { return (key_ >> self_adjoint_shift) & 1u; }
    constexpr bool is_projector() const { return (key_ >> projector_shift) & 1u; }
    constexpr MomentMatrixId moment_matrix_id() const { return static_cast<MomentMatrixId>(key_ & 0xFFu); }

    // The packed key; its order is the operator order.
    constexpr std::uint64_t key() const { return key_; }

    friend constexpr bool operator==(Operator, Operator) = default;
    friend constexpr std::strong_ordering operator<=>(Operator a, Operator b) { return a.key_ <=> b.key_; }

    // Same label, index, conjugate, self-adjoint and projector flags: the
    // moment matrix index is left out (the junction rule compares it apart).
    constexpr bool same_except_moment_matrix_id(Operator other) const {
        return (key_ >> 8) == (other.key_ >> 8);
    }

    // Self-adjoint operators are their own adjoint; otherwise the conjugate
    // flag flips and the self-adjoint and projector flags are cleared.
    constexpr Operator adjoint() const {
        if (is_self_adjoint()) return *this;
        return make(label(), index(), !is_conjugate(), false, false, moment_matrix_id());
    }

    // The rotated 32-bit hash before the -1 -> -2 adjustment; commutative
    // monomial hashes fold this value in.
    constexpr std::uint32_t rotated_hash() const {
        std::uint32_t h = 0;
        auto fold = [&h](std::uint32_t v) { h = (h + v) * hash_multiplier; };
        if constexpr (K == Commutativity::commutative) {
            fold(static_cast<std::uint32_t>(label()));
            fold(index());
        } else {
            fold(index());
            fold(static_cast<std::uint32_t>(label()) & 0xFFu);
        }
        fold(is_conjugate() ? 1u : 0u);
        fold(moment_matrix_id());
        return rotate_left(h, 15);
    }

    constexpr std::int32_t python_hash() const { return python_hash_from(rotated_hash()); }

    // x_(0), x_(0)^*   or   A(0), A(0)^†
    void append_text(std::string& out) const;
    std::string text() const {
        std::string s;
        append_text(s);
        return s;
    }

private:
    static constexpr unsigned index_shift = 40;
    static constexpr unsigned label_shift = 19;
    static constexpr std::uint64_t label_mask = (std::uint64_t{1} << 21) - 1;
    static constexpr unsigned conjugate_shift = 18;
    static constexpr unsigned self_adjoint_shift = 17;
    static constexpr unsigned projector_shift = 16;

    std::uint64_t key_ = 0;
};

using CommutativeOperator = Operator<Commutativity::commutative>;
using NonCommutativeOperator = Operator<Commutativity::noncommutative>;

static_assert(sizeof(CommutativeOperator) == 8, "an operator packs into 8 bytes");

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

template <Commutativity K>
void Operator<K>::append_text(std::string& out) const {
    append_utf8(out, label());
    if constexpr (K == Commutativity::commutative) {
        out += "_(";
        out += std::to_string(index());
        out += is_conjugate() ? ")^*" : ")";
    } else {
        out += '(';
        out += std::to_string(index());
        out += is_conjugate() ? ")^\u2020" : ")";
    }
}

}  // namespace kalvorin

template <kalvorin::Commutativity K>
struct std::hash<kalvorin::Operator<K>> {
    std::size_t operator()(kalvorin::Operator<K> op) const noexcept {
        return static_cast<std::size_t>(op.rotated_hash());
    }
};
