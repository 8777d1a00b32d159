// Conversions between Python objects and the algebra's scalars and small
// integers, with the coercion order the arithmetic relies on.
#pragma once

#include <Python.h>

#include <complex>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "runtime/ref.hpp"

namespace kalvorin::py {

using Complex = std::complex<double>;

// After a conversion hook (__float__, __complex__, __index__) raised: an
// ordinary failure (an Exception other than MemoryError and RecursionError)
// is cleared, so that the object merely does not convert; anything else (a
// KeyboardInterrupt, SystemExit, MemoryError, RecursionError, or any other
// BaseException) stays set and unwinds as PendingPyError. Those say that the
// program must stop, not that the object is of another kind.
void discard_ordinary_error();

// A real scalar: an exact float gives its value; anything else goes through
// the interpreter's float conversion (__float__, then __index__). Returns
// nothing, with no exception left set, when the object is not real; raises
// what discard_ordinary_error lets through.
std::optional<double> extract_real(PyObject* obj);

// A complex scalar: complex instances, then __complex__, then anything the
// float conversion accepts (imaginary part 0). Returns nothing, with no
// exception left set, when the object is not complex; raises as above.
std::optional<Complex> extract_complex(PyObject* obj);

// Real extraction, then complex extraction, as the scalar coercion order
// tries them, with the float conversion run once: when it fails, the
// complex step only looks at complex instances and __complex__ (its float
// fallback would call the same failing __float__ a second time, which makes
// a recursive __float__ exponential). A double means the object acts as a
// real scalar.
using Scalar = std::variant<double, Complex>;
std::optional<Scalar> extract_scalar(PyObject* obj);

// An exponent-like integer: int or __index__ in 0..255, else nothing (no
// exception left set; raises as above).
std::optional<std::uint8_t> extract_u8(PyObject* obj);

// Argument conversions that raise the standard errors naming the argument.
std::uint8_t arg_u8(PyObject* obj, std::string_view name);       // TypeError / OverflowError
bool arg_bool(PyObject* obj, std::string_view name);             // TypeError unless a bool
char32_t arg_char(PyObject* obj, std::string_view name);         // TypeError / ValueError
double arg_real(PyObject* obj, std::string_view name);           // TypeError
// Requires obj to be a dict (or subclass); TypeError otherwise.
void arg_dict(PyObject* obj, std::string_view name);
// Requires obj to be a list (or subclass); TypeError otherwise.
void arg_list(PyObject* obj, std::string_view name);

// Back to Python: a double becomes a float, a complex stays complex even
// with a zero imaginary part.
Ref to_python(double value);
Ref to_python(Complex value);
Ref to_python_int(long long value);
Ref to_python_size(std::size_t value);
Ref to_python_str(std::string_view utf8);

}  // namespace kalvorin::py
