// Error plumbing between C++ and the interpreter: one exception type that
// means "a Python exception is set, unwind", helpers that raise, and the
// guard every interpreter-facing entry point runs its body in.
#pragma once

#include <Python.h>

#include <new>
#include <string>
#include <string_view>
#include <type_traits>

namespace kalvorin::py {

// A Python exception is pending; unwind to the entry point's guard.
struct PendingPyError {};

// Raising helpers: set the Python exception, then throw PendingPyError.
[[noreturn]] void raise(PyObject* exception_type, std::string_view message);
[[noreturn]] inline void raise_value_error(std::string_view m) { raise(PyExc_ValueError, m); }
[[noreturn]] inline void raise_type_error(std::string_view m) { raise(PyExc_TypeError, m); }
[[noreturn]] inline void raise_key_error(std::string_view m) { raise(PyExc_KeyError, m); }
[[noreturn]] void raise_internal_error(std::string_view message);

// C-API failure returns turned into throws.
inline PyObject* check(PyObject* p) {
    if (p == nullptr) throw PendingPyError();
    return p;
}
inline int check(int status) {
    if (status == -1) throw PendingPyError();
    return status;
}

// The package's internal-error exception type (derives from BaseException,
// not Exception: it marks a fault in native code, not a user error).
// Created on first use; a borrowed reference that lives for the process.
PyObject* internal_error_type();

// Sets the internal error for an unexpected C++ exception.
void set_internal_error(const char* message) noexcept;

// Value returned to the interpreter on failure for each slot return type.
template <class R>
constexpr R failure_value() {
    if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else {
        return static_cast<R>(-1);
    }
}

// Every function the interpreter calls runs its body here: a pending Python
// error unwinds to the failure value, memory exhaustion becomes MemoryError,
// anything else is an internal error. No C++ exception crosses into C.
//
// A body that completes while an exception is set (one raised inside a log
// handler that must not be swallowed, such as a KeyboardInterrupt) fails
// with that exception; its result is dropped.
template <class F>
auto guard(F&& body) noexcept -> decltype(body()) {
    using R = decltype(body());
    try {
        R result = body();
        if (PyErr_Occurred() == nullptr) return result;
        if constexpr (std::is_pointer_v<R>) Py_XDECREF(reinterpret_cast<PyObject*>(result));
    } catch (const PendingPyError&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_internal_error(e.what());
    } catch (...) {
        set_internal_error("unknown native exception");
    }
    return failure_value<R>();
}

}  // namespace kalvorin::py
