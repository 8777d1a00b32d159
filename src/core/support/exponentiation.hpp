// Power by squaring over a product that can fail.
#pragma once

#include <cstdint>
#include <utility>

#include "support/result.hpp"

namespace kalvorin {

// Computes base ** n with `product(a, b) -> Result<T>` by squaring. The steps
// are fixed because products need not be commutative and their failures are
// reported: n = 0 gives the identity unchanged; n = 1 gives base × identity;
// otherwise, repeatedly: an odd n multiplies acc by b (acc × b) and
// decrements n; b becomes b × b; if n is then at most 3 the result is
// b × acc, else n is halved. The first failing product ends the power with
// its error text.
template <class T, class Product>
Result<T> fallible_exponentiation_by_squaring(const T& base, T identity, std::uint8_t n, Product&& product) {
    if (n == 0) return identity;
    T b = base;
    T acc = std::move(identity);
    if (n == 1) return product(b, acc);
    unsigned remaining = n;
    for (;;) {
        if (remaining % 2 == 1) {
            auto next = product(acc, b);
            if (!next) return next;
            acc = std::move(*next);
            --remaining;
        }
        auto squared = product(b, b);
        if (!squared) return squared;
        b = std::move(*squared);
        if (remaining <= 3) return product(b, acc);
        remaining /= 2;
    }
}

}  // namespace kalvorin
