// Method and attribute descriptors that show their docstrings and text
// signatures on every interpreter.
#pragma once

#include <Python.h>

namespace kalvorin::py {

// Whether this interpreter's own descriptors for the methods and attributes
// of heap types show their docstrings and text signatures (CPython's do;
// PyPy's cpyext drops them). Decided once per process.
bool interpreter_keeps_docstrings();

// Sets on `type` a descriptor of ours for every method and attribute of the
// two tables: a method binds to an instance as a builtin method (what
// CPython hands out), an attribute calls its getter and refuses writes
// without a setter, and both show the docstring and, for methods, the text
// signature. For classes created without the interpreter's own descriptors.
// Throws PendingPyError.
void add_documented_descriptors(PyTypeObject* type, PyMethodDef* methods, PyGetSetDef* attributes);

}  // namespace kalvorin::py
