// Method and attribute descriptors that show their docstrings and text
// signatures on every interpreter.
#include "runtime/descriptors.hpp"

#include <deque>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/convert.hpp"
#include "runtime/ref.hpp"
#include "runtime/type_spec.hpp"

namespace kalvorin::py {

namespace {

// A C docstring "name(signature)\n--\n\nbody" split the way CPython splits
// it: the text signature is "(signature)", and the docstring is the body,
// None when empty. A docstring without that first line is all body.
struct SplitDoc {
    std::string_view signature;
    std::string_view body;
};

SplitDoc split_doc(std::string_view name, const char* doc) {
    std::string_view text = doc == nullptr ? std::string_view{} : std::string_view{doc};
    constexpr std::string_view end_marker = ")\n--\n\n";
    if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '(') {
        const auto end = text.find(end_marker);
        const auto blank_line = text.find("\n\n");
        if (end != std::string_view::npos && blank_line > end) {
            return {text.substr(name.size(), end + 1 - name.size()), text.substr(end + end_marker.size())};
        }
    }
    return {{}, text};
}

Ref text_or_none(std::string_view text) {
    if (text.empty()) return none();
    return Ref::checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

std::string attribute_text(PyObject* object, const char* name) {
    Ref value = Ref::checked(PyObject_GetAttrString(object, name));
    const char* text = PyUnicode_AsUTF8(value.get());
    if (text == nullptr) throw PendingPyError();
    return text;
}

// Both descriptors hold their definition (static, lives for the process)
// and the class they belong to.
struct MethodDescriptor {
    PyObject_HEAD
    PyMethodDef* def;
    PyObject* owner;
    // The same function for a builtin bound to an instance: its docstring's
    // first line is the signature without $self, since not every
    // interpreter's builtins expose the __self__ that would tell
    // introspection to drop it.
    PyMethodDef* bound_def;
};

struct AttributeDescriptor {
    PyObject_HEAD
    PyGetSetDef* def;
    PyObject* owner;
};

template <class D>
D& descriptor(PyObject* self) {
    return *reinterpret_cast<D*>(self);
}

template <class D>
void descriptor_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_XDECREF(descriptor<D>(self).owner);
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    Py_DECREF(reinterpret_cast<PyObject*>(type));
}

template <class D>
const char* descriptor_name(PyObject* self) {
    if constexpr (std::is_same_v<D, MethodDescriptor>) {
        return descriptor<D>(self).def->ml_name;
    } else {
        return descriptor<D>(self).def->name;
    }
}

// The instance must be of the class the descriptor belongs to, as CPython's
// descriptors require.
template <class D>
void require_instance(PyObject* self, PyObject* instance) {
    PyObject* owner = descriptor<D>(self).owner;
    if (PyObject_TypeCheck(instance, reinterpret_cast<PyTypeObject*>(owner))) return;
    const std::string message = std::string("descriptor '") + descriptor_name<D>(self) + "' for '" +
                                attribute_text(owner, "__qualname__") + "' objects doesn't apply to a '" +
                                attribute_text(reinterpret_cast<PyObject*>(Py_TYPE(instance)), "__qualname__") +
                                "' object";
    raise_type_error(message);
}

template <class D>
PyObject* descriptor_name_getter(PyObject* self, void*) {
    return guard([&] { return Ref::checked(PyUnicode_FromString(descriptor_name<D>(self))).release(); });
}

template <class D>
PyObject* descriptor_qualname(PyObject* self, void*) {
    return guard([&] {
        const std::string text =
            attribute_text(descriptor<D>(self).owner, "__qualname__") + "." + descriptor_name<D>(self);
        return Ref::checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))).release();
    });
}

template <class D>
PyObject* descriptor_objclass(PyObject* self, void*) {
    return Ref::borrow(descriptor<D>(self).owner).release();
}

template <class D>
PyObject* descriptor_repr(PyObject* self) {
    return guard([&] {
        const std::string kind = std::is_same_v<D, MethodDescriptor> ? "method" : "attribute";
        const std::string text = "<" + kind + " '" + descriptor_name<D>(self) + "' of '" +
                                 attribute_text(descriptor<D>(self).owner, "__qualname__") + "' objects>";
        return Ref::checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))).release();
    });
}

// Methods: reached through the class, the descriptor itself; through an
// instance, a builtin method bound to it, as CPython hands out.
PyObject* method_get(PyObject* self, PyObject* instance, PyObject*) {
    return guard([&]() -> PyObject* {
        if (instance == nullptr || instance == Py_None) return Ref::borrow(self).release();
        require_instance<MethodDescriptor>(self, instance);
        return check(PyCFunction_NewEx(descriptor<MethodDescriptor>(self).bound_def, instance, nullptr));
    });
}

// Calls the C function with `instance` as self and the remaining arguments in
// the calling convention its flags declare, as the interpreter would.
PyObject* call_with_convention(const PyMethodDef* def, PyObject* instance, PyObject* args, PyObject* kwargs) {
    const int convention = def->ml_flags & ~(METH_CLASS | METH_STATIC | METH_COEXIST);
    const Py_ssize_t n = PyTuple_Size(args);
    const bool keywords = kwargs != nullptr && PyDict_Size(kwargs) != 0;
    const std::string name = def->ml_name;
    if (convention == (METH_VARARGS | METH_KEYWORDS)) {
        auto function = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(def->ml_meth));
        return function(instance, args, kwargs);
    }
    if (keywords && convention != (METH_FASTCALL | METH_KEYWORDS)) {
        raise_type_error(name + "() takes no keyword arguments");
    }
    switch (convention) {
        case METH_VARARGS:
            return def->ml_meth(instance, args);
        case METH_NOARGS:
            if (n != 0) raise_type_error(name + "() takes no arguments (" + std::to_string(n) + " given)");
            return def->ml_meth(instance, nullptr);
        case METH_O:
            if (n != 1) raise_type_error(name + "() takes exactly one argument (" + std::to_string(n) + " given)");
            return def->ml_meth(instance, PyTuple_GetItem(args, 0));
        case METH_FASTCALL:
        case METH_FASTCALL | METH_KEYWORDS: {
            std::vector<PyObject*> stack;
            for (Py_ssize_t i = 0; i < n; ++i) stack.push_back(PyTuple_GetItem(args, i));
            Ref names;
            if (keywords) {
                names = Ref::checked(PyTuple_New(PyDict_Size(kwargs)));
                Py_ssize_t position = 0;
                Py_ssize_t k = 0;
                PyObject* key = nullptr;
                PyObject* value = nullptr;
                while (PyDict_Next(kwargs, &position, &key, &value)) {
                    check(PyTuple_SetItem(names.get(), k++, Ref::borrow(key).release()));
                    stack.push_back(value);
                }
            }
            using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t);
            using FastWithKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
            if (convention == METH_FASTCALL) {
                auto function = reinterpret_cast<Fast>(reinterpret_cast<void (*)()>(def->ml_meth));
                return function(instance, stack.data(), n);
            }
            auto function = reinterpret_cast<FastWithKeywords>(reinterpret_cast<void (*)()>(def->ml_meth));
            return function(instance, stack.data(), n, names.get());
        }
        default:
            raise_internal_error("unsupported calling convention of the method " + name);
    }
}

// Called through the class, with the instance first.
PyObject* method_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        const PyMethodDef* def = descriptor<MethodDescriptor>(self).def;
        const Py_ssize_t n = PyTuple_Size(args);
        if (n < 1) raise_type_error(std::string("unbound method ") + def->ml_name + "() needs an argument");
        PyObject* instance = PyTuple_GetItem(args, 0);
        require_instance<MethodDescriptor>(self, instance);
        Ref rest = Ref::checked(PyTuple_GetSlice(args, 1, n));
        return check(call_with_convention(def, instance, rest.get(), kwargs));
    });
}

PyObject* method_doc(PyObject* self, void*) {
    return guard([&] {
        const PyMethodDef* def = descriptor<MethodDescriptor>(self).def;
        return text_or_none(split_doc(def->ml_name, def->ml_doc).body).release();
    });
}

PyObject* method_text_signature(PyObject* self, void*) {
    return guard([&] {
        const PyMethodDef* def = descriptor<MethodDescriptor>(self).def;
        return text_or_none(split_doc(def->ml_name, def->ml_doc).signature).release();
    });
}

PyObject* attribute_get(PyObject* self, PyObject* instance, PyObject*) {
    return guard([&]() -> PyObject* {
        if (instance == nullptr || instance == Py_None) return Ref::borrow(self).release();
        require_instance<AttributeDescriptor>(self, instance);
        const PyGetSetDef* def = descriptor<AttributeDescriptor>(self).def;
        return check(def->get(instance, def->closure));
    });
}

int attribute_set(PyObject* self, PyObject* instance, PyObject* value) {
    return guard([&]() -> int {
        require_instance<AttributeDescriptor>(self, instance);
        const PyGetSetDef* def = descriptor<AttributeDescriptor>(self).def;
        if (def->set == nullptr) {
            raise(PyExc_AttributeError, std::string("attribute '") + def->name + "' of '" +
                                            attribute_text(descriptor<AttributeDescriptor>(self).owner,
                                                           "__qualname__") +
                                            "' objects is not writable");
        }
        return check(def->set(instance, value, def->closure));
    });
}

PyObject* attribute_doc(PyObject* self, void*) {
    return guard([&] {
        const PyGetSetDef* def = descriptor<AttributeDescriptor>(self).def;
        return text_or_none(def->doc == nullptr ? std::string_view{} : std::string_view{def->doc}).release();
    });
}

PyGetSetDef method_descriptor_getset[] = {
    {"__doc__", method_doc, nullptr, nullptr, nullptr},
    {"__text_signature__", method_text_signature, nullptr, nullptr, nullptr},
    {"__name__", descriptor_name_getter<MethodDescriptor>, nullptr, nullptr, nullptr},
    {"__qualname__", descriptor_qualname<MethodDescriptor>, nullptr, nullptr, nullptr},
    {"__objclass__", descriptor_objclass<MethodDescriptor>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef attribute_descriptor_getset[] = {
    {"__doc__", attribute_doc, nullptr, nullptr, nullptr},
    {"__name__", descriptor_name_getter<AttributeDescriptor>, nullptr, nullptr, nullptr},
    {"__qualname__", descriptor_qualname<AttributeDescriptor>, nullptr, nullptr, nullptr},
    {"__objclass__", descriptor_objclass<AttributeDescriptor>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Made only here, from an owner and a definition: an empty one from Python
// would have neither.
PyType_Slot method_descriptor_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refuse_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&descriptor_dealloc<MethodDescriptor>)},
    {Py_tp_descr_get, reinterpret_cast<void*>(&method_get)},
    {Py_tp_call, reinterpret_cast<void*>(&method_call)},
    {Py_tp_repr, reinterpret_cast<void*>(&descriptor_repr<MethodDescriptor>)},
    {Py_tp_getset, method_descriptor_getset},
    {0, nullptr}};

PyType_Slot attribute_descriptor_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refuse_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&descriptor_dealloc<AttributeDescriptor>)},
    {Py_tp_descr_get, reinterpret_cast<void*>(&attribute_get)},
    {Py_tp_descr_set, reinterpret_cast<void*>(&attribute_set)},
    {Py_tp_repr, reinterpret_cast<void*>(&descriptor_repr<AttributeDescriptor>)},
    {Py_tp_getset, attribute_descriptor_getset},
    {0, nullptr}};

// The two descriptor classes, created on first need and kept for the
// process. They come straight from PyType_FromSpec: their own attributes
// (__doc__ and the rest) are only ever read from Python, where every
// interpreter's descriptors work. They have no class docstring, which would
// take the place of the per-descriptor __doc__.
PyTypeObject* descriptor_type(bool method) {
    static PyTypeObject* types[2] = {nullptr, nullptr};
    PyTypeObject*& type = types[method ? 0 : 1];
    if (type == nullptr) {
        static PyType_Spec method_spec{"kalvorin._accelerate.method_descriptor",
                                       static_cast<int>(sizeof(MethodDescriptor)), 0, Py_TPFLAGS_DEFAULT,
                                       method_descriptor_slots};
        static PyType_Spec attribute_spec{"kalvorin._accelerate.getset_descriptor",
                                          static_cast<int>(sizeof(AttributeDescriptor)), 0, Py_TPFLAGS_DEFAULT,
                                          attribute_descriptor_slots};
        type = reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(method ? &method_spec : &attribute_spec)));
    }
    return type;
}

// "name($self, a, b=1)\n--\n\nbody" becomes "name(a, b=1)\n--\n\nbody" (a
// following "/" marker goes too: nothing stands before it any more).
std::string docstring_without_self(const PyMethodDef* def) {
    const SplitDoc doc = split_doc(def->ml_name, def->ml_doc);
    if (doc.signature.empty()) return def->ml_doc == nullptr ? std::string{} : std::string{def->ml_doc};
    std::string_view parameters = doc.signature.substr(1, doc.signature.size() - 2);
    for (std::string_view prefix : {"$self", ",", " ", "/", ",", " "}) {
        if (parameters.substr(0, prefix.size()) == prefix) parameters.remove_prefix(prefix.size());
    }
    return std::string(def->ml_name) + "(" + std::string(parameters) + ")\n--\n\n" + std::string(doc.body);
}

// Bound definitions and their docstrings live for the process, like the
// classes whose methods they describe.
PyMethodDef* bound_definition(const PyMethodDef* def) {
    static std::deque<std::string> docs;
    static std::deque<PyMethodDef> defs;
    docs.push_back(docstring_without_self(def));
    defs.push_back(PyMethodDef{def->ml_name, def->ml_meth, def->ml_flags, docs.back().c_str()});
    return &defs.back();
}

template <class D, class Def>
Ref make_descriptor(PyTypeObject* owner, Def* def) {
    PyTypeObject* type = descriptor_type(std::is_same_v<D, MethodDescriptor>);
    Ref object = Ref::checked(PyType_GenericAlloc(type, 0));
    D& d = descriptor<D>(object.get());
    d.def = def;
    d.owner = Ref::borrow(reinterpret_cast<PyObject*>(owner)).release();
    if constexpr (std::is_same_v<D, MethodDescriptor>) d.bound_def = bound_definition(def);
    return object;
}

// True when `value` is a string equal to `text`.
bool is_text(PyObject* value, std::string_view text) {
    Py_ssize_t size = 0;
    const char* utf8 = value == nullptr ? nullptr : PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return false;
    }
    return std::string_view{utf8, static_cast<std::size_t>(size)} == text;
}

PyObject* probe(PyObject*, PyObject*) { return Ref::borrow(Py_None).release(); }

// A throwaway class with one documented method shows whether this
// interpreter's own method descriptors keep the docstring and the text
// signature. Its attribute descriptors are not looked at from C: PyPy's
// cannot be handed to C code (the conversion crashes), and they drop their
// docstrings exactly when its method descriptors do.
bool probe_keeps_docstrings() {
    static PyMethodDef methods[] = {{"probe", probe, METH_NOARGS, "probe($self)\n--\n\nShown."},
                                    {nullptr, nullptr, 0, nullptr}};
    static PyType_Slot slots[] = {{Py_tp_methods, methods}, {0, nullptr}};
    static PyType_Spec spec{"kalvorin._accelerate.docstring_probe", 0, 0, Py_TPFLAGS_DEFAULT, slots};
    Ref type = Ref::checked(PyType_FromSpec(&spec));
    Ref dict = Ref::checked(PyObject_GetAttrString(type.get(), "__dict__"));
    Ref method = Ref::checked(PyMapping_GetItemString(dict.get(), "probe"));
    Ref doc = Ref::steal(PyObject_GetAttrString(method.get(), "__doc__"));
    Ref signature = Ref::steal(PyObject_GetAttrString(method.get(), "__text_signature__"));
    if (PyErr_Occurred()) discard_ordinary_error();
    return is_text(doc.get(), "Shown.") && is_text(signature.get(), "($self)");
}

}  // namespace

bool interpreter_keeps_docstrings() {
    static int keeps = -1;
    if (keeps < 0) keeps = probe_keeps_docstrings() ? 1 : 0;
    return keeps == 1;
}

void add_documented_descriptors(PyTypeObject* type, PyMethodDef* methods, PyGetSetDef* attributes) {
    PyObject* owner = reinterpret_cast<PyObject*>(type);
    for (PyMethodDef* def = methods; def != nullptr && def->ml_name != nullptr; ++def) {
        if ((def->ml_flags & (METH_CLASS | METH_STATIC)) != 0) {
            raise_internal_error(std::string("no documented descriptor for the class or static method ") +
                                 def->ml_name);
        }
        check(PyObject_SetAttrString(owner, def->ml_name, make_descriptor<MethodDescriptor>(type, def).get()));
    }
    for (PyGetSetDef* def = attributes; def != nullptr && def->name != nullptr; ++def) {
        check(PyObject_SetAttrString(owner, def->name, make_descriptor<AttributeDescriptor>(type, def).get()));
    }
}

}  // namespace kalvorin::py
