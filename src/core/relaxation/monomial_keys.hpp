// Monomial keys for hash lookups: element views, a strong hash, and flat hash tables.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "monomial/exponent_map.hpp"
#include "monomial/word.hpp"

namespace kalvorin {

// The flat element view of a monomial: a word's operators, or an exponent
// map's entries. Equal monomials have equal views and indices, so a lookup
// can be made from a scratch buffer without building a monomial.
template <Commutativity K>
struct MonomialElements;

template <>
struct MonomialElements<Commutativity::noncommutative> {
    using monomial = NonCommutativeMonomial;
    using element = NonCommutativeOperator;
    static std::span<const element> of(const monomial& m) { return m.operators(); }
    static monomial make(std::span<const element> elements, MomentMatrixId id) {
        return monomial(canonical, monomial::Word(elements), id);
    }
    static std::uint64_t bits(element e) { return e.key(); }
};

template <>
struct MonomialElements<Commutativity::commutative> {
    using monomial = CommutativeMonomial;
    using element = ExponentEntry;
    static std::span<const element> of(const monomial& m) { return m.entries(); }
    static monomial make(std::span<const element> elements, MomentMatrixId id) {
        return monomial(canonical, monomial::ExponentMap(elements), id);
    }
    static std::uint64_t bits(const element& e) { return (e.variable.key() << 8) ^ e.exponent; }
};

// A well-mixed 32-bit hash of a monomial view. The Python hash of monomials
// is kept for Python; open addressing needs low bits that spread well.
template <Commutativity K>
std::uint32_t view_hash(std::span<const typename MonomialElements<K>::element> elements, MomentMatrixId id) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (std::uint64_t{id} << 32) ^ elements.size();
    for (const auto& e : elements) {
        h = std::rotl(h, 23) ^ MonomialElements<K>::bits(e);
        h *= 0xFF51AFD7ED558CCDull;
    }
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h);
}

template <Commutativity K>
std::uint32_t monomial_hash(const Monomial<K>& m) {
    return view_hash<K>(MonomialElements<K>::of(m), m.moment_matrix_id());
}

template <Commutativity K>
bool view_equals(const Monomial<K>& m, std::span<const typename MonomialElements<K>::element> elements,
                 MomentMatrixId id) {
    const auto own = MonomialElements<K>::of(m);
    return m.moment_matrix_id() == id && own.size() == elements.size() &&
           std::equal(own.begin(), own.end(), elements.begin());
}

// Open-addressing set of 32-bit ids, keyed by a 32-bit hash the caller
// computes; equality is decided by the caller's predicate on an id. Each slot
// keeps the hash beside the id, so probing rarely touches the keys and
// growing never recomputes a hash.
class IdIndex {
public:
    IdIndex() = default;

    std::size_t count() const { return count_; }

    void clear() {
        slots_.clear();
        count_ = 0;
    }

    void reserve(std::size_t expected) {
        std::size_t wanted = 16;
        while (wanted < expected * 2) wanted *= 2;
        if (wanted > slots_.size()) rehash(wanted);
    }

    template <class Equal>
    std::optional<std::uint32_t> find(std::uint32_t hash, Equal&& equal) const {
        if (slots_.empty()) return std::nullopt;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& s = slots_[at];
            if (s.id_plus_one == 0) return std::nullopt;
            if (s.hash == hash && equal(s.id_plus_one - 1)) return s.id_plus_one - 1;
        }
    }

    // Adds id under hash; the caller ensures no equal key is present.
    void insert(std::uint32_t hash, std::uint32_t id) {
        if ((count_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
        place(hash, id);
        ++count_;
    }

    std::size_t heap_bytes() const { return slots_.capacity() * sizeof(Slot); }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t id_plus_one = 0;  // 0: empty
    };

    void place(std::uint32_t hash, std::uint32_t id) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hash & mask;
        while (slots_[at].id_plus_one != 0) at = (at + 1) & mask;
        slots_[at] = Slot{hash, id + 1};
    }

    void rehash(std::size_t capacity) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(capacity, Slot{});
        for (const Slot& s : old) {
            if (s.id_plus_one != 0) place(s.hash, s.id_plus_one - 1);
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// A hash map from monomial views to 32-bit values whose keys live in one
// flat arena: millions of short words cost a few bytes each and no
// allocation per key.
template <Commutativity K>
class ViewTable {
public:
    using element = typename MonomialElements<K>::element;

    std::size_t size() const { return records_.size(); }

    void reserve(std::size_t expected) {
        records_.reserve(expected);
        index_.reserve(expected);
    }

    std::optional<std::uint32_t> find(std::span<const element> key, MomentMatrixId id, std::uint32_t hash) const {
        auto found = index_.find(hash, [&](std::uint32_t r) { return matches(records_[r], key, id); });
        if (!found) return std::nullopt;
        return records_[*found].value;
    }
    std::optional<std::uint32_t> find(std::span<const element> key, MomentMatrixId id) const {
        return find(key, id, view_hash<K>(key, id));
    }

    // Adds a key that is not present yet.
    void insert(std::span<const element> key, MomentMatrixId id, std::uint32_t hash, std::uint32_t value) {
        const auto r = static_cast<std::uint32_t>(records_.size());
        records_.push_back(Record{static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(key.size()),
                                  id, value});
        arena_.insert(arena_.end(), key.begin(), key.end());
        index_.insert(hash, r);
    }

    std::size_t heap_bytes() const {
        return records_.capacity() * sizeof(Record) + arena_.capacity() * sizeof(element) + index_.heap_bytes();
    }

private:
    struct Record {
        std::uint32_t offset;
        std::uint32_t length;
        MomentMatrixId id;
        std::uint32_t value;
    };

    bool matches(const Record& r, std::span<const element> key, MomentMatrixId id) const {
        return r.id == id && r.length == key.size() &&
               std::equal(key.begin(), key.end(), arena_.begin() + static_cast<std::ptrdiff_t>(r.offset));
    }

    std::vector<Record> records_;
    std::vector<element> arena_;
    IdIndex index_;
};

}  // namespace kalvorin
