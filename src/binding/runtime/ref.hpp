// Ref: the one owning handle for Python object references.
//
// Rules:
//  - A Ref owns exactly one reference, or none (empty).
//  - Ref::steal(p) takes over a new reference; Ref::borrow(p) adds one;
//    Ref::checked(p) steals and throws PendingPyError when p is null, which
//    is how every C-API call returning a new reference is consumed.
//  - get() lends the pointer out; release() hands the reference on (to the
//    interpreter as a return value, or to a call that steals it).
//  - A borrowed PyObject* is a plain parameter and is never stored beyond
//    the call without becoming a Ref first.
#pragma once

#include <Python.h>

#include <utility>

#include "runtime/error.hpp"

namespace kalvorin::py {

class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { reset(); }

    static Ref steal(PyObject* p) { return Ref(p); }
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    static Ref checked(PyObject* p) {
        if (p == nullptr) throw PendingPyError();
        return Ref(p);
    }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

    void reset() {
        PyObject* p = std::exchange(p_, nullptr);
        Py_XDECREF(p);
    }

    // A second reference to the same object.
    Ref clone() const { return borrow(p_); }

private:
    explicit Ref(PyObject* p) : p_(p) {}
    PyObject* p_ = nullptr;
};

// The singletons, as new references.
inline Ref none() { return Ref::borrow(Py_None); }
inline Ref not_implemented() { return Ref::borrow(Py_NotImplemented); }
inline Ref boolean(bool b) { return Ref::borrow(b ? Py_True : Py_False); }

// Sets aside the pending exception (if any) and puts it back exactly once,
// when the guard ends, unless restore was already called.
class SavedError {
public:
    SavedError() { PyErr_Fetch(&type_, &value_, &traceback_); }
    SavedError(const SavedError&) = delete;
    SavedError& operator=(const SavedError&) = delete;
    ~SavedError() { restore(); }
    bool any() const { return type_ != nullptr; }
    void restore() {
        if (type_ != nullptr || value_ != nullptr || traceback_ != nullptr) {
            PyErr_Restore(type_, value_, traceback_);
            type_ = value_ = traceback_ = nullptr;
        }
    }
    // Drops the saved exception for good.
    void discard() {
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(traceback_);
        type_ = value_ = traceback_ = nullptr;
    }

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

}  // namespace kalvorin::py
