// Heap types made from specs, and native values living inside Python objects.
#pragma once

#include <Python.h>

#include <new>
#include <utility>

#include "runtime/error.hpp"
#include "runtime/ref.hpp"

namespace kalvorin::py {

// A Python object that owns one native value outright.
template <class T>
struct Wrapped {
    PyObject_HEAD
    T value;
};

// The one dealloc of every wrapped value: destroy the value, free the
// object, then drop the reference the instance held on its heap type (the
// type would otherwise leak, or die before its last instance).
template <class T>
void wrapped_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<Wrapped<T>*>(self)->value.~T();
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// A new instance of `type` holding `value`.
template <class T>
Ref make_instance(PyTypeObject* type, T&& value) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* object = check(alloc(type, 0));
    new (&reinterpret_cast<Wrapped<std::decay_t<T>>*>(object)->value) std::decay_t<T>(std::forward<T>(value));
    return Ref::steal(object);
}

template <class T>
T& value_of(PyObject* object) {
    return reinterpret_cast<Wrapped<T>*>(object)->value;
}

// Method tables store every function as PyCFunction; one taking keywords
// (METH_VARARGS | METH_KEYWORDS) goes in through this cast.
using KeywordsFunction = PyObject* (*)(PyObject*, PyObject*, PyObject*);
inline PyCFunction keywords_method(KeywordsFunction function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Describes one class: its dotted name (module path + "." + class name, so
// the interpreter derives __module__ from it), docstring, instance size and
// slots (zero-terminated). The name must be a string literal: the type keeps
// pointing at it.
struct ClassSpec {
    const char* qualified_name;
    const char* doc;
    int basic_size;
    PyType_Slot* slots;
    // Class-level attributes are added by this hook right after creation;
    // a class with such a hook is left mutable so the hook can add them.
    void (*add_class_attributes)(PyTypeObject* type) = nullptr;
};

// Creates a heap type: derives from object, cannot be subclassed and cannot
// be instantiated from Python.
PyTypeObject* create_heap_type(const ClassSpec& spec);

// A tp_new that refuses with TypeError "cannot create '<name>' instances",
// what the disallow-instantiation flag does where an interpreter has it.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*);

}  // namespace kalvorin::py
