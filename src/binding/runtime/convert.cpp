// Conversions between Python objects and the algebra's scalars.
#include "runtime/convert.hpp"

#include <string>

namespace kalvorin::py {

namespace {

// Reads `__name__` from the object's type for error messages. Any failure to fetch or decode it is
// cleared and "object" is used, so building a message never leaves a second exception set.
std::string type_name_of(PyObject* obj) {
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
    if (!name) {
        PyErr_Clear();
        return "object";
    }
    const char* text = PyUnicode_AsUTF8(name.get());
    if (text == nullptr) {
        PyErr_Clear();
        return "object";
    }
    return text;
}

// Builds "argument 'name': what" and raises it as `type`. For example, name "n" with an
// out-of-range value gives "argument 'n': integer out of range…".
[[noreturn]] void raise_argument(PyObject* type, std::string_view name, std::string_view what) {
    std::string message = "argument '";
    message += name;
    message += "': ";
    message += what;
    raise(type, message);
}

}  // namespace

// With no exception set, PyErr_Occurred gives null and this also throws PendingPyError rather than
// returning quietly.
void discard_ordinary_error() {
    PyObject* type = PyErr_Occurred();
    if (type != nullptr && PyErr_GivenExceptionMatches(type, PyExc_Exception) &&
        !PyErr_GivenExceptionMatches(type, PyExc_MemoryError) &&
        !PyErr_GivenExceptionMatches(type, PyExc_RecursionError)) {
        PyErr_Clear();
        return;
    }
    throw PendingPyError();
}

#ifdef PYPY_VERSION
// PyPy's float conversion stops at __float__; CPython's goes on to
// __index__. The fallback makes both interpreters accept the same objects.
std::optional<double> index_as_real(PyObject* obj) {
    // On PyPy only, an object with `__index__` gets a second chance as an exact integer turned
    // into a double. Without `__index__`, no hook is called and nothing is returned.
    if (!PyIndex_Check(obj)) return std::nullopt;
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) {
        discard_ordinary_error();
        return std::nullopt;
    }
    // PyLong_AsDouble raises OverflowError for integers beyond the double range, such as 10**400.
    // That ordinary error is cleared, so the object simply does not convert.
    double value = PyLong_AsDouble(index.get());
    if (value == -1.0 && PyErr_Occurred()) {
        discard_ordinary_error();
        return std::nullopt;
    }
    return value;
}
#endif

std::optional<double> extract_real(PyObject* obj) {
    // Exact floats call no hook, so no error check is needed.
    if (PyFloat_CheckExact(obj)) return PyFloat_AsDouble(obj);
    double value = PyFloat_AsDouble(obj);
    // -1.0 is also a valid result, so only a set exception marks failure. float(-1) gives -1.0
    // with nothing set and is kept.
    if (value == -1.0 && PyErr_Occurred()) {
        discard_ordinary_error();
#ifdef PYPY_VERSION
        return index_as_real(obj);
#else
        return std::nullopt;
#endif
    }
    return value;
}

namespace {

// PyComplex_AsCComplex, except that on PyPy a __complex__ of the type is
// called here: PyPy's own function turns an exception from it into the
// TypeError of its float fallback, which would swallow a KeyboardInterrupt.
// A failure leaves its exception set and returns -1 as the real part.
Py_complex as_c_complex(PyObject* obj) {
#ifdef PYPY_VERSION
    if (!PyComplex_Check(obj)) {
        Ref method = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__complex__"));
        if (method) {
            Ref result = Ref::steal(PyObject_CallFunctionObjArgs(method.get(), obj, nullptr));
            // A failure inside `__complex__` keeps its exception and returns the -1 real part, so
            // the caller's check lets discard_ordinary_error decide whether it propagates.
            if (!result) return {-1.0, 0.0};
            if (!PyComplex_Check(result.get())) {
                PyErr_SetString(PyExc_TypeError, "__complex__ returned non-complex");
                return {-1.0, 0.0};
            }
            return {PyComplex_RealAsDouble(result.get()), PyComplex_ImagAsDouble(result.get())};
        }
        // A failed lookup is cleared when it is ordinary, so the interpreter's own conversion can
        // still try its float fallback.
        discard_ordinary_error();
    }
#endif
    return PyComplex_AsCComplex(obj);
}

}  // namespace

std::optional<Complex> extract_complex(PyObject* obj) {
    Py_complex value = as_c_complex(obj);
    // The same sentinel rule as extract_real applies: complex(-1, 5) converts with nothing set and
    // is kept.
    if (value.real == -1.0 && PyErr_Occurred()) {
        discard_ordinary_error();
#ifdef PYPY_VERSION
        // On PyPy the `__index__` fallback runs here too, giving an imaginary part of 0.
        if (auto real = index_as_real(obj)) return Complex(*real, 0.0);
#endif
        return std::nullopt;
    }
    return Complex(value.real, value.imag);
}

std::optional<Scalar> extract_scalar(PyObject* obj) {
    // Reals come first, so an int or float yields the double alternative.
    if (auto real = extract_real(obj)) return Scalar(*real);
    // Here the float conversion has already failed. A non-complex object whose type lacks
    // `__complex__` is rejected, so as_c_complex never reruns the failing `__float__` through its
    // own fallback.
    if (!PyComplex_Check(obj)) {
        // Only a __complex__ of the type can still make it a scalar.
        Ref method = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__complex__"));
        if (!method) {
            discard_ordinary_error();
            return std::nullopt;
        }
    }
    Py_complex value = as_c_complex(obj);
    if (value.real == -1.0 && PyErr_Occurred()) {
        discard_ordinary_error();
        return std::nullopt;
    }
    return Scalar(Complex(value.real, value.imag));
}

std::optional<std::uint8_t> extract_u8(PyObject* obj) {
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) {
        discard_ordinary_error();
        return std::nullopt;
    }
    int overflow = 0;
    // The overflow flag reports values beyond long long without raising, so 2**100 reaches the
    // range check and gives nothing, as do -1 and 256.
    long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) {
        discard_ordinary_error();
        return std::nullopt;
    }
    if (overflow != 0 || value < 0 || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Unlike extract_u8, a failed `__index__` becomes a TypeError naming the argument, once
// discard_ordinary_error has let any non-ordinary exception through.
std::uint8_t arg_u8(PyObject* obj, std::string_view name) {
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) {
        discard_ordinary_error();
        raise_argument(PyExc_TypeError, name, "'" + type_name_of(obj) + "' object cannot be interpreted as an integer");
    }
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw PendingPyError();
    // For example, 300 raises OverflowError rather than wrapping to 44.
    if (overflow != 0 || value < 0 || value > 255) {
        raise_argument(PyExc_OverflowError, name, "integer out of range for an unsigned 8-bit value (0 to 255)");
    }
    return static_cast<std::uint8_t>(value);
}

bool arg_bool(PyObject* obj, std::string_view name) {
    // Only bool instances pass; 0 and 1 are refused rather than read as truth values.
    if (!PyBool_Check(obj)) {
        raise_argument(PyExc_TypeError, name, "'" + type_name_of(obj) + "' object is not a bool");
    }
    return obj == Py_True;
}

char32_t arg_char(PyObject* obj, std::string_view name) {
    if (!PyUnicode_Check(obj)) {
        raise_argument(PyExc_TypeError, name, "'" + type_name_of(obj) + "' object is not a str");
    }
    Py_ssize_t length = PyUnicode_GetLength(obj);
    // A negative length means the call failed with its exception set, which is passed on.
    if (length < 0) throw PendingPyError();
    if (length != 1) raise_argument(PyExc_ValueError, name, "expected a string of length 1");
    Py_UCS4 code_point = PyUnicode_ReadChar(obj, 0);
    if (code_point == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) throw PendingPyError();
    if (code_point >= 0xD800 && code_point <= 0xDFFF) {
        raise_argument(PyExc_ValueError, name, "a lone surrogate is not a character");
    }
    return static_cast<char32_t>(code_point);
}

// Ints and objects with `__float__` pass as well as floats, and non-ordinary errors from their
// hooks propagate out of extract_real.
double arg_real(PyObject* obj, std::string_view name) {
    std::optional<double> value = extract_real(obj);
    if (!value) raise_argument(PyExc_TypeError, name, "'" + type_name_of(obj) + "' object is not a real number");
    return *value;
}

void arg_dict(PyObject* obj, std::string_view name) {
    if (!PyDict_Check(obj)) raise_argument(PyExc_TypeError, name, "'" + type_name_of(obj) + "' object is not a dict");
}

void arg_list(PyObject* obj, std::string_view name) {
    if (!PyList_Check(obj)) raise_argument(PyExc_TypeError, name, "'" + type_name_of(obj) + "' object is not a list");
}

Ref to_python(double value) { return Ref::checked(PyFloat_FromDouble(value)); }
Ref to_python(Complex value) { return Ref::checked(PyComplex_FromDoubles(value.real(), value.imag())); }
Ref to_python_int(long long value) { return Ref::checked(PyLong_FromLongLong(value)); }
// PyLong_FromSize_t keeps sizes above the long long range exact.
Ref to_python_size(std::size_t value) { return Ref::checked(PyLong_FromSize_t(value)); }
Ref to_python_str(std::string_view utf8) {
    // The length is passed, so the view needs no terminating null; invalid UTF-8 makes the
    // conversion fail.
    return Ref::checked(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

}  // namespace kalvorin::py
