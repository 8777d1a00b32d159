// RewritingStrategy as held by its Python objects.
#pragma once

#include <cstdint>

#include "runtime/classes.hpp"

namespace kalvorin::py {

// 0 = None (no rewriting), 1 = Greedy.
struct StrategyValue {
    std::uint8_t value;
};

template <>
struct Binding<StrategyValue> {
    static constexpr ClassId id = ClassId::RewritingStrategy;
};

}  // namespace kalvorin::py
