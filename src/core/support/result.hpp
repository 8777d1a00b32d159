// Result: the value-or-error-text return type of every fallible core operation.
#pragma once

#include <expected>
#include <string>

namespace kalvorin {

// Core operations never throw for domain failures: they hand back the message
// that the binding layer raises unchanged (as ValueError unless stated).
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace kalvorin
