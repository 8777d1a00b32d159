// Adding classes, functions and submodules to a module.
#include "runtime/module_util.hpp"

#include "runtime/convert.hpp"

namespace kalvorin::py {

void add_to_module(PyObject* module, const char* name, PyObject* value) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing `__all__` is created fresh; any other lookup failure propagates
        // unchanged.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PendingPyError();
        PyErr_Clear();
        all = Ref::checked(PyList_New(0));
        check(PyObject_SetAttrString(module, "__all__", all.get()));
    }
    if (!PyList_Check(all.get())) raise_type_error("__all__ must be a list");
    Ref text = Ref::checked(PyUnicode_FromString(name));
    // Registering the same name twice appends it to `__all__` a second time, while the attribute
    // itself is overwritten.
    check(PyList_Append(all.get(), text.get()));
    check(PyObject_SetAttr(module, text.get(), value));
}

namespace {
// The returned `std::string` copies the UTF-8 text while `name` still owns it, so the borrowed
// pointer never outlives its object; a non-str `__name__` fails.
std::string name_of(PyObject* object) {
    Ref name = Ref::checked(PyObject_GetAttrString(object, "__name__"));
    const char* text = PyUnicode_AsUTF8(name.get());
    if (text == nullptr) throw PendingPyError();
    return text;
}
}  // namespace

// The exported name is the type's `__name__`, the part of its spec name after the last dot.
void register_class(PyObject* module, ClassId id) {
    auto* type = reinterpret_cast<PyObject*>(class_type(id));
    add_to_module(module, name_of(type).c_str(), type);
}

void register_function(PyObject* module, PyMethodDef* definition) {
    Ref module_name = Ref::checked(PyObject_GetAttrString(module, "__name__"));
    // The module is bound as the function's self, and its name fills `__module__`.
    Ref function = Ref::checked(PyCMethod_New(definition, module, module_name.get(), nullptr));
    add_to_module(module, name_of(function.get()).c_str(), function.get());
}

void register_submodule(PyObject* module, PyObject* submodule) {
    add_to_module(module, name_of(submodule).c_str(), submodule);
}

Ref sys_modules() {
    Ref sys = Ref::checked(PyImport_ImportModule("sys"));
    Ref modules = Ref::checked(PyObject_GetAttrString(sys.get(), "modules"));
    // A non-dict `sys.modules` is refused rather than used through the mapping protocol.
    if (!PyDict_Check(modules.get())) raise_type_error("'sys.modules' object cannot be converted to 'PyDict'");
    return modules;
}

}  // namespace kalvorin::py
