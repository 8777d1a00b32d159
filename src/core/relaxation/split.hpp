// Canonical lookup of a relaxation's monomials, and the split of a moment polynomial into real and imaginary parts.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "relaxation/builder.hpp"
#include "relaxation/moment_matrix.hpp"
#include "relaxation/rewrite_engine.hpp"

namespace kalvorin {

// The canonical monomial standing for m in the relaxation: the moment matrix
// of m's index is asked with the relaxation's rules (`engine` compiled from
// its substitutions and strategy). Fails with "Couldn't find the moment
// matrix identifier {k} associated to the monomial {m} in the moment
// matrices." or with the matrix's get_canonical text.
template <Commutativity K, Coefficient C>
Result<CanonicalLookup<Monomial<K>>> canonical_lookup(const SdpRelaxation<K, C>& relaxation,
                                                      const RewriteEngine<K>& engine, const Monomial<K>& m) {
    auto at = relaxation.moment_matrices.find(m.moment_matrix_id());
    if (at == relaxation.moment_matrices.end()) {
        return fail("Couldn't find the moment matrix identifier " + std::to_string(m.moment_matrix_id()) +
                    " associated to the monomial " + m.text() + " in the moment matrices.");
    }
    return at->second.get_canonical(m, engine);
}

// The engine for a relaxation's own rules and strategy.
template <Commutativity K, Coefficient C>
RewriteEngine<K> relaxation_engine(const SdpRelaxation<K, C>& relaxation) {
    if (!relaxation.general_substitutions.empty()) {
        return RewriteEngine<K>(relaxation.general_substitutions, relaxation.substitution_strategy);
    }
    return RewriteEngine<K>(relaxation.substitutions, relaxation.substitution_strategy);
}

// One value of a split: two numbers, the second absent for a real moment.
struct SplitValue {
    double first = 0.0;
    std::optional<double> second;

    friend bool operator==(const SplitValue&, const SplitValue&) = default;
};

// Both parts, ascending by canonical monomial. An empty imaginary part is the
// Python None.
template <MonomialType M>
struct SplitParts {
    std::vector<std::pair<M, SplitValue>> real_part;
    std::vector<std::pair<M, SplitValue>> imaginary_part;
};

// A split fails either like a lookup (raised as ValueError) or, for matrices
// the builder cannot produce, as an internal error.
struct SplitFailure {
    bool internal = false;
    std::string message;
};

inline constexpr const char* inconsistent_realness_message =
    "Canonical monomial inconsistently marked as real and non-real. This is likely an error on our part, so feel "
    "free to open an issue!";

// Splits P = Σ c_m [m] by canonical monomial v, with c = x + y·i and s = -1
// when m was found as v's adjoint (else +1):
//   v non-real: real part (x, -s·y), imaginary part (y, s·x), summed per v;
//   v real:     real part (x, none) and, for complex coefficients, imaginary
//               part (y, none): the imaginary part of a coefficient on a real
//               moment is kept rather than dropped, so Σ over the imaginary
//               part really is Im(P).
// Entries whose first number is zero and whose second is absent or zero are
// dropped (±0.0 is zero, NaN is not). Terms are looked up in ascending
// monomial order and the first failing lookup ends the split with its text.
template <Commutativity K, Coefficient C>
std::expected<SplitParts<Monomial<K>>, SplitFailure> split_into_real_and_imaginary_parts(
    const SdpRelaxation<K, C>& relaxation, const RewriteEngine<K>& engine, const Polynomial<Monomial<K>, C>& p) {
    using M = Monomial<K>;
    std::map<M, SplitValue> real_part;
    std::map<M, SplitValue> imaginary_part;
    for (const auto& [m, c] : p) {
        auto lookup = canonical_lookup(relaxation, engine, m);
        if (!lookup) return std::unexpected(SplitFailure{false, std::move(lookup.error())});
        double x;
        double y = 0.0;
        if constexpr (is_complex_v<C>) {
            x = c.real();
            y = c.imag();
        } else {
            x = c;
        }
        if (lookup->is_real) {
            auto [at, created] = real_part.try_emplace(lookup->monomial, SplitValue{x, std::nullopt});
            if (!created) at->second.first += x;
            if constexpr (is_complex_v<C>) {
                auto [im, im_created] =
                    imaginary_part.try_emplace(std::move(lookup->monomial), SplitValue{y, std::nullopt});
                if (!im_created) im->second.first += y;
            }
            continue;
        }
        const double s = lookup->through_adjoint ? -1.0 : 1.0;
        auto accumulate = [](std::map<M, SplitValue>& part, const M& v, double first, double second) -> bool {
            auto [at, created] = part.try_emplace(v, SplitValue{first, second});
            if (created) return true;
            if (!at->second.second) return false;
            at->second.first += first;
            *at->second.second += second;
            return true;
        };
        if (!accumulate(real_part, lookup->monomial, x, -(s * y)) ||
            !accumulate(imaginary_part, lookup->monomial, y, s * x)) {
            return std::unexpected(SplitFailure{true, inconsistent_realness_message});
        }
    }
    auto keep = [](std::map<M, SplitValue>& part) {
        std::vector<std::pair<M, SplitValue>> out;
        out.reserve(part.size());
        for (auto& [v, value] : part) {
            const bool zero = value.first == 0.0 && (!value.second || *value.second == 0.0);
            if (!zero) out.emplace_back(v, value);
        }
        return out;
    };
    return SplitParts<M>{keep(real_part), keep(imaginary_part)};
}

}  // namespace kalvorin
