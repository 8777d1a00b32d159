// Error plumbing: raising helpers and the internal-error exception type.
#include "runtime/error.hpp"

namespace kalvorin::py {

void raise(PyObject* exception_type, std::string_view message) {
    PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
    if (text != nullptr) {
        PyErr_SetObject(exception_type, text);
        Py_DECREF(text);
    }
    throw PendingPyError();
}

PyObject* internal_error_type() {
    // Created once and never released: exception classes outlive every
    // module object that could still raise them.
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc(
            "kalvorin.InternalError",
            "A fault inside kalvorin's native code. It derives from BaseException so that "
            "`except Exception` does not swallow it; please report it.",
            PyExc_BaseException, nullptr);
    }
    return type;
}

void set_internal_error(const char* message) noexcept {
    PyObject* type = internal_error_type();
    if (type == nullptr) return;  // creating the type failed; that error is set
    PyErr_SetString(type, message);
}

void raise_internal_error(std::string_view message) {
    PyObject* type = internal_error_type();
    if (type == nullptr) throw PendingPyError();
    raise(type, message);
}

}  // namespace kalvorin::py
