// Adding classes, functions and submodules to a module, each recorded in
// the module's __all__ in registration order.
#pragma once

#include <Python.h>

#include "runtime/classes.hpp"
#include "runtime/ref.hpp"

namespace kalvorin::py {

// Appends `name` to the module's __all__ (creating the list when missing),
// then sets the attribute.
void add_to_module(PyObject* module, const char* name, PyObject* value);

// Gets or creates the class's type and adds it under its Python name.
void register_class(PyObject* module, ClassId id);

// Creates a builtin function bound to the module and adds it under its
// __name__; its __module__ is the module's __name__.
void register_function(PyObject* module, PyMethodDef* definition);

// Adds a submodule under its own __name__.
void register_submodule(PyObject* module, PyObject* submodule);

// sys.modules, which must be a dict.
Ref sys_modules();

}  // namespace kalvorin::py
