// canonical_t: the tag that selects a trusted constructor for canonical input.
#pragma once

namespace kalvorin {

// Passing `canonical` promises that the data is already in normal form
// (sorted, unique keys, no forbidden values), so the constructor skips the
// checks and re-simplification the default path would do. Debug builds
// still assert the promise.
struct canonical_t {
    explicit constexpr canonical_t() = default;
};
inline constexpr canonical_t canonical{};

}  // namespace kalvorin
