// Heap types made from specs.
#include "runtime/type_spec.hpp"

#include <vector>

namespace kalvorin::py {

namespace {

#ifndef Py_TPFLAGS_DISALLOW_INSTANTIATION
// Interpreters without the disallow-instantiation flag get a tp_new that
// refuses, which is what the flag does.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__");
    if (name == nullptr) return nullptr;
    PyErr_Format(PyExc_TypeError, "cannot create '%U' instances", name);
    Py_DECREF(name);
    return nullptr;
}
#endif

#ifdef PYPY_VERSION
// PyPy does not refuse subclasses of a type that lacks the base-type flag;
// a class-level __init_subclass__ that raises refuses them the same way.
PyObject* refuse_subclass(PyObject* cls, PyObject*, PyObject*) {
    PyObject* name = PyObject_GetAttrString(cls, "__name__");
    if (name == nullptr) return nullptr;
    PyErr_Format(PyExc_TypeError, "type '%U' is not an acceptable base type", name);
    Py_DECREF(name);
    return nullptr;
}

PyMethodDef refuse_subclass_def = {"__init_subclass__",
                                   keywords_method(&refuse_subclass),
                                   METH_VARARGS | METH_KEYWORDS | METH_CLASS, nullptr};
#endif

}  // namespace

PyTypeObject* create_heap_type(const ClassSpec& spec) {
    std::vector<PyType_Slot> slots;
    for (PyType_Slot* slot = spec.slots; slot != nullptr && slot->slot != 0; ++slot) slots.push_back(*slot);
    slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
#ifndef Py_TPFLAGS_DISALLOW_INSTANTIATION
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(&refuse_new)});
#endif
    slots.push_back({0, nullptr});

    unsigned long flags = Py_TPFLAGS_DEFAULT;
#ifdef Py_TPFLAGS_DISALLOW_INSTANTIATION
    flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
#endif
#ifdef Py_TPFLAGS_IMMUTABLETYPE
    if (spec.add_class_attributes == nullptr) flags |= Py_TPFLAGS_IMMUTABLETYPE;
#endif

    PyType_Spec type_spec{spec.qualified_name, spec.basic_size, 0, static_cast<unsigned int>(flags), slots.data()};
    auto* type = reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&type_spec)));
#ifdef PYPY_VERSION
    {
        PyObject* refuse = PyDescr_NewClassMethod(type, &refuse_subclass_def);
        if (refuse == nullptr || PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), "__init_subclass__", refuse) < 0) {
            Py_XDECREF(refuse);
            Py_DECREF(reinterpret_cast<PyObject*>(type));
            throw PendingPyError();
        }
        Py_DECREF(refuse);
    }
#endif
    if (spec.add_class_attributes != nullptr) {
        try {
            spec.add_class_attributes(type);
        } catch (...) {
            Py_DECREF(reinterpret_cast<PyObject*>(type));
            throw;
        }
    }
    return type;
}

}  // namespace kalvorin::py
