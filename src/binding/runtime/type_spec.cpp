// Heap types made from specs.
#include "runtime/type_spec.hpp"

#include <string>
#include <vector>

#include "runtime/convert.hpp"
#include "runtime/descriptors.hpp"

namespace kalvorin::py {

PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__");
    if (name == nullptr) return nullptr;
    PyErr_Format(PyExc_TypeError, "cannot create '%U' instances", name);
    Py_DECREF(name);
    return nullptr;
}

namespace {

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

std::string qualified_type_name(PyObject* type) {
    Ref module = Ref::checked(PyObject_GetAttrString(type, "__module__"));
    Ref name = Ref::checked(PyObject_GetAttrString(type, "__qualname__"));
    const char* module_text = PyUnicode_AsUTF8(module.get());
    const char* name_text = PyUnicode_AsUTF8(name.get());
    if (module_text == nullptr || name_text == nullptr) throw PendingPyError();
    return std::string(module_text) + "." + name_text;
}

// Instances keep no attributes of their own, on every interpreter: a data
// descriptor of the class (a read-only attribute) answers for itself, and
// any other name is refused as CPython refuses it for an instance without
// __dict__. Without this slot PyPy would store the value on the instance.
int instance_setattro(PyObject* self, PyObject* name, PyObject* value) {
    return guard([&]() -> int {
        PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(self));
        Ref attribute = Ref::steal(PyObject_GetAttr(type, name));
        if (!attribute) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PendingPyError();
            PyErr_Clear();
        } else {
            // A data descriptor answers for itself; a failing lookup of
            // __set__ says only that it is not one, unless it must stop.
            Ref setter = Ref::steal(PyObject_GetAttrString(attribute.get(), "__set__"));
            if (setter) return check(PyObject_GenericSetAttr(self, name, value));
            discard_ordinary_error();
        }
        Ref name_text = Ref::checked(PyObject_Str(name));
        const char* text = PyUnicode_AsUTF8(name_text.get());
        if (text == nullptr) throw PendingPyError();
        raise(PyExc_AttributeError,
              "'" + qualified_type_name(type) + "' object has no attribute '" + std::string(text) + "'");
    });
}

}  // namespace

PyTypeObject* create_heap_type(const ClassSpec& spec) {
    // Where the interpreter's own descriptors would drop the docstrings, the
    // class is made without them and gets ours once it exists.
    const bool own_descriptors = !interpreter_keeps_docstrings();
    std::vector<PyType_Slot> slots;
    PyMethodDef* methods = nullptr;
    PyGetSetDef* attributes = nullptr;
    bool has_setattro = false;
    for (PyType_Slot* slot = spec.slots; slot != nullptr && slot->slot != 0; ++slot) {
        if (slot->slot == Py_tp_methods) methods = static_cast<PyMethodDef*>(slot->pfunc);
        if (slot->slot == Py_tp_getset) attributes = static_cast<PyGetSetDef*>(slot->pfunc);
        if (slot->slot == Py_tp_setattro) has_setattro = true;
        if (own_descriptors && (slot->slot == Py_tp_methods || slot->slot == Py_tp_getset)) continue;
        slots.push_back(*slot);
    }
    if (!has_setattro) slots.push_back({Py_tp_setattro, reinterpret_cast<void*>(&instance_setattro)});
    if (spec.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
#ifndef Py_TPFLAGS_DISALLOW_INSTANTIATION
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(&refuse_new)});
#endif
    slots.push_back({0, nullptr});

    unsigned long flags = Py_TPFLAGS_DEFAULT;
#ifdef Py_TPFLAGS_DISALLOW_INSTANTIATION
    flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
#endif
#ifdef Py_TPFLAGS_IMMUTABLETYPE
    if (spec.add_class_attributes == nullptr && !own_descriptors) flags |= Py_TPFLAGS_IMMUTABLETYPE;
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
    try {
        if (own_descriptors) add_documented_descriptors(type, methods, attributes);
    } catch (...) {
        Py_DECREF(reinterpret_cast<PyObject*>(type));
        throw;
    }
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
