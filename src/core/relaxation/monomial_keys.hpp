// Monomial keys for hash lookups: element views, a strong hash, and flat hash tables.
#pragma once

#include <algorithm>
#include <compare>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "monomial/exponent_map.hpp"
#include "monomial/word.hpp"
#include "support/stop.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kalvorin {

// An allocator for the builder's large, randomly probed tables: blocks of
// several megabytes are aligned to 2 MiB and offered to the kernel as huge
// pages, which spares most TLB misses of probing a table far larger than
// the caches. Small blocks come from the default allocator.
template <class T>
struct LargeTableAllocator {
    using value_type = T;
    static constexpr std::size_t huge_page = std::size_t{2} << 20;
    static constexpr std::size_t threshold = std::size_t{4} << 20;

    LargeTableAllocator() = default;
    template <class U>
    LargeTableAllocator(const LargeTableAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < threshold) return std::allocator<T>().allocate(n);
        const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
        void* p = std::aligned_alloc(huge_page, rounded);
        if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        madvise(p, rounded, MADV_HUGEPAGE);
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < threshold) {
            std::allocator<T>().deallocate(p, n);
        } else {
            std::free(p);
        }
    }
    template <class U>
    friend bool operator==(const LargeTableAllocator&, const LargeTableAllocator<U>&) {
        return true;
    }
};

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

// The monomial order (a < b), spelled out on the element views so that hot
// sorts inline it: elements compare in turn, a proper prefix is smaller, then
// the moment matrix index decides.
template <Commutativity K>
bool monomial_less(const Monomial<K>& a, const Monomial<K>& b) {
    const auto x = MonomialElements<K>::of(a);
    const auto y = MonomialElements<K>::of(b);
    const std::size_t common = std::min(x.size(), y.size());
    for (std::size_t k = 0; k < common; ++k) {
        if (x[k] != y[k]) return x[k] < y[k];
    }
    if (x.size() != y.size()) return x.size() < y.size();
    return a.moment_matrix_id() < b.moment_matrix_id();
}

// The permutation that sorts `keys` into the monomial order. When the keys
// use at most 255 distinct elements and hold at most 15 each, every key is
// packed into one 128-bit integer whose order is the monomial order (element
// ranks from the most significant byte down, 0 after the last element so that
// a prefix sorts first, the index in the lowest byte), and the integers are
// sorted; otherwise the keys are compared directly.
// The permutation that puts `keys` into monomial order; empty (for
// non-empty keys) when `stop` ended it.
template <Commutativity K>
std::vector<std::uint32_t> monomial_sort_order(const std::vector<Monomial<K>>& keys, StopCheck& stop) {
    using element = typename MonomialElements<K>::element;
    std::vector<std::uint32_t> order(keys.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    constexpr std::size_t max_packed_length = 15;
    // Each element is met once per key that holds it: a small hash table
    // from element to its place in `alphabet` (0: empty slot) keeps that to
    // one probe instead of a search of the alphabet.
    constexpr std::size_t table_size = 1024;
    constexpr std::size_t table_mask = table_size - 1;
    std::vector<std::uint16_t> table(table_size, 0);
    const auto slot_of = [](const element& e) {
        return static_cast<std::size_t>((MonomialElements<K>::bits(e) * 0x9E3779B97F4A7C15ull) >> 54) & table_mask;
    };
    std::vector<element> alphabet;
    // Position in `alphabet` + 1 of e, inserting it if new; 0 if the
    // alphabet is full.
    const auto place_of = [&](const element& e, bool add) -> std::uint16_t {
        for (std::size_t at = slot_of(e);; at = (at + 1) & table_mask) {
            const std::uint16_t found = table[at];
            if (found == 0) {
                if (!add || alphabet.size() == 255) return 0;
                alphabet.push_back(e);
                table[at] = static_cast<std::uint16_t>(alphabet.size());
                return table[at];
            }
            if (alphabet[found - 1] == e) return found;
        }
    };
    bool packable = true;
    for (const auto& m : keys) {
        const auto view = MonomialElements<K>::of(m);
        if (view.size() > max_packed_length) {
            packable = false;
            break;
        }
        for (const auto& e : view) {
            if (place_of(e, true) == 0) {
                packable = false;
                break;
            }
        }
        if (!packable) break;
    }
    if (!packable) {
        if (!sort_with_stops(order.begin(), order.end(),
                             [&keys](std::uint32_t a, std::uint32_t b) { return monomial_less(keys[a], keys[b]); },
                             stop)) {
            return {};
        }
        return order;
    }
    // Codes: 1 + the element's rank in the alphabet's order.
    std::vector<std::uint32_t> by_rank(alphabet.size());
    for (std::uint32_t a = 0; a < by_rank.size(); ++a) by_rank[a] = a;
    std::sort(by_rank.begin(), by_rank.end(),
              [&alphabet](std::uint32_t a, std::uint32_t b) { return alphabet[a] < alphabet[b]; });
    std::vector<std::uint8_t> code_of_place(alphabet.size() + 1, 0);
    for (std::uint32_t r = 0; r < by_rank.size(); ++r) code_of_place[by_rank[r] + 1] = static_cast<std::uint8_t>(r + 1);
    // The 15 codes and the index as one 16-byte big-endian number, held in
    // two 64-bit halves (32-bit targets have no 128-bit integer).
    struct Packed {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        auto operator<=>(const Packed&) const = default;
    };
    static_assert(max_packed_length == 15, "the codes and the index fill exactly two 64-bit halves");
    std::vector<std::pair<Packed, std::uint32_t>> packed(keys.size());
    for (std::uint32_t k = 0; k < keys.size(); ++k) {
        Packed value;
        const auto view = MonomialElements<K>::of(keys[k]);
        for (std::size_t at = 0; at < max_packed_length; ++at) {
            const unsigned code = at < view.size() ? code_of_place[place_of(view[at], false)] : 0u;
            std::uint64_t& half = at < 8 ? value.high : value.low;
            half = (half << 8) | code;
        }
        value.low = (value.low << 8) | keys[k].moment_matrix_id();
        packed[k] = {value, k};
    }
    if (!sort_with_stops(packed.begin(), packed.end(), std::less<>(), stop)) return {};
    for (std::uint32_t k = 0; k < keys.size(); ++k) order[k] = packed[k].second;
    return order;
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
// allocation per key. A slot holds the hash, the value and where its key
// lies, so a lookup touches the slot and the key only; prefetch() lets a
// caller that knows its next keys hide both memory latencies.
template <Commutativity K>
class ViewTable {
public:
    using element = typename MonomialElements<K>::element;

    std::size_t size() const { return count_; }

    std::optional<std::uint32_t> find(std::span<const element> key, MomentMatrixId id, std::uint32_t hash) const {
        if (slots_.empty()) return std::nullopt;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& s = slots_[at];
            if (s.meta == 0) return std::nullopt;
            if (s.hash == hash && matches(s, key, id)) return s.value;
        }
    }
    std::optional<std::uint32_t> find(std::span<const element> key, MomentMatrixId id) const {
        return find(key, id, view_hash<K>(key, id));
    }

    // Hints that a key with this hash will be looked up soon: with
    // `key_too`, the slot must be in cache already (an earlier slot-only
    // prefetch), and the key it points to is fetched as well.
    void prefetch(std::uint32_t hash, bool key_too) const {
        if (slots_.empty()) return;
        const Slot& s = slots_[hash & (slots_.size() - 1)];
        __builtin_prefetch(&s);
        if (key_too && s.meta != 0) __builtin_prefetch(arena_.data() + s.offset);
    }

    // Adds a key that is not present yet.
    void insert(std::span<const element> key, MomentMatrixId id, std::uint32_t hash, std::uint32_t value) {
        if ((count_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(64, slots_.size() * 2));
        assert(key.size() < (std::size_t{1} << 23));
        place(Slot{hash, value, static_cast<std::uint32_t>(arena_.size()),
                   (static_cast<std::uint32_t>(key.size()) << 8 | id) << 1 | 1u});
        arena_.insert(arena_.end(), key.begin(), key.end());
        ++count_;
    }

    std::size_t heap_bytes() const { return slots_.capacity() * sizeof(Slot) + arena_.capacity() * sizeof(element); }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t value = 0;
        std::uint32_t offset = 0;  // of the key in arena_
        std::uint32_t meta = 0;    // length << 9 | index << 1 | 1; 0: empty
    };

    bool matches(const Slot& s, std::span<const element> key, MomentMatrixId id) const {
        return s.meta == ((static_cast<std::uint32_t>(key.size()) << 8 | id) << 1 | 1u) &&
               std::equal(key.begin(), key.end(), arena_.begin() + static_cast<std::ptrdiff_t>(s.offset));
    }

    void place(const Slot& slot) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = slot.hash & mask;
        while (slots_[at].meta != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }

    void rehash(std::size_t capacity) {
        std::vector<Slot, LargeTableAllocator<Slot>> old = std::move(slots_);
        slots_.assign(capacity, Slot{});
        for (const Slot& s : old) {
            if (s.meta != 0) place(s);
        }
    }

    std::vector<Slot, LargeTableAllocator<Slot>> slots_;
    std::vector<element, LargeTableAllocator<element>> arena_;
    std::size_t count_ = 0;
};

}  // namespace kalvorin
