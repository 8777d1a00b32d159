// Term-wise evaluation of a polynomial into arbitrary Python objects.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/convert.hpp"
#include "runtime/error.hpp"
#include "runtime/interrupt.hpp"
#include "runtime/ref.hpp"

namespace kalvorin::py {

// A failure kept aside while later terms are still evaluated.
class HeldError {
public:
    HeldError() = default;
    HeldError(const HeldError&) = delete;
    HeldError& operator=(const HeldError&) = delete;
    ~HeldError() {
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(traceback_);
    }
    // Takes the pending exception.
    void take() { PyErr_Fetch(&type_, &value_, &traceback_); }
    bool held() const { return type_ != nullptr; }
    // Makes it pending again and unwinds.
    [[noreturn]] void raise() {
        PyErr_Restore(type_, value_, traceback_);
        type_ = value_ = traceback_ = nullptr;
        throw PendingPyError();
    }

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// The value stored under `key` in the dict `mapping`. A missing key, or a
// lookup that raised (a colliding key whose == failed), raises ValueError
// "Couldn't find monomial {monomial_text} in the provided mapping.".
inline Ref mapping_value(PyObject* mapping, PyObject* key, std::string_view monomial_text) {
    PyObject* value = PyDict_GetItemWithError(mapping, key);
    if (value == nullptr) {
        // A KeyboardInterrupt in a key's __eq__ is not a missing key.
        if (PyErr_Occurred()) discard_ordinary_error();
        std::string message = "Couldn't find monomial ";
        message += monomial_text;
        message += " in the provided mapping.";
        raise_value_error(message);
    }
    return Ref::borrow(value);
}

// Combines `count` terms: product 1, product 2, addition, product 3,
// addition, ... with the running result as the left operand of every
// addition. Every term's product is computed even after a failure (so the
// Python code behind lookups and `*` runs for every term); after the first
// failure no addition is made, and that first failure is raised at the end.
// `product_of(i)` returns the product of term i or throws PendingPyError.
template <class ProductOf>
Ref evaluate_terms(std::size_t count, ProductOf&& product_of) {
    Ref running;
    HeldError failure;
    SignalCheck signals;
    for (std::size_t i = 0; i < count; ++i) {
        Ref product;
        try {
            signals();
            product = product_of(i);
        } catch (const PendingPyError&) {
            // What does not derive from Exception (Ctrl-C, SystemExit)
            // ends the evaluation at once, whatever failed before.
            PyObject* type = PyErr_Occurred();
            if (type != nullptr && !PyErr_GivenExceptionMatches(type, PyExc_Exception)) throw;
            if (!failure.held()) failure.take();
            else PyErr_Clear();
            continue;
        }
        if (failure.held()) continue;
        if (i == 0) {
            running = std::move(product);
            continue;
        }
        running = Ref::steal(PyNumber_Add(running.get(), product.get()));
        if (!running) {
            PyObject* type = PyErr_Occurred();
            if (type != nullptr && !PyErr_GivenExceptionMatches(type, PyExc_Exception)) throw PendingPyError();
            failure.take();
        }
    }
    if (failure.held()) failure.raise();
    return running;
}

}  // namespace kalvorin::py
