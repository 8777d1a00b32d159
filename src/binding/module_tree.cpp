// The tree of eleven modules served by one shared object, and its exports.
//
// Each module is created once per process, by whichever comes first: the
// root's initialiser or the module's own PyInit_ export. Group modules
// write their children into sys.modules so every dotted name imports
// without loading anything. Leaf modules are stored under keys ending in
// ._operators, ._monomials, ._polynomials while their attribute names keep
// the _commutative_/_noncommutative_ prefix.
#include <Python.h>

#include <string>

#include "class_specs.hpp"
#include "relaxation_input.hpp"
#include "runtime/classes.hpp"
#include "runtime/error.hpp"
#include "runtime/log_bridge.hpp"
#include "runtime/module_util.hpp"
#include "runtime/ref.hpp"

namespace kalvorin::py {

const ClassSpec& class_spec(ClassId id) {
    switch (id) {
        case ClassId::RewritingStrategy: return rewriting_strategy_spec();
        case ClassId::CommutativeOperator: return commutative_operator_spec();
        case ClassId::NonCommutativeOperator: return noncommutative_operator_spec();
        case ClassId::CommutativeMonomial: return commutative_monomial_spec();
        case ClassId::NonCommutativeMonomial: return noncommutative_monomial_spec();
        case ClassId::RealCoefficientsCommutativePolynomial:
        case ClassId::ComplexCoefficientsCommutativePolynomial:
        case ClassId::RealCoefficientsNonCommutativePolynomial:
        case ClassId::ComplexCoefficientsNonCommutativePolynomial: return polynomial_spec(id);
        case ClassId::RealCoefficientsCommutativeConstraint:
        case ClassId::ComplexCoefficientsCommutativeConstraint:
        case ClassId::RealCoefficientsNonCommutativeConstraint:
        case ClassId::ComplexCoefficientsNonCommutativeConstraint: return constraint_spec(id);
        case ClassId::RealValuedCommutativeMomentMatrix:
        case ClassId::ComplexValuedCommutativeMomentMatrix:
        case ClassId::RealValuedNonCommutativeMomentMatrix:
        case ClassId::ComplexValuedNonCommutativeMomentMatrix: return moment_matrix_spec(id);
        case ClassId::RealValuedCommutativeSdpRelaxation:
        case ClassId::ComplexValuedCommutativeSdpRelaxation:
        case ClassId::RealValuedNonCommutativeSdpRelaxation:
        case ClassId::ComplexValuedNonCommutativeSdpRelaxation: return relaxation_class_spec(id);
        case ClassId::count: break;
    }
    raise_internal_error("unknown class");
}

namespace {

// PyPy remembers a module loaded the classic way by the path of its shared
// object, and answers every later load of that file (the root imported
// again after leaving sys.modules, a leaf's entry point run by a loader) with
// a new module holding a copy of the first module's attributes, without
// calling the entry point. There the exports hand the loader a definition
// whose create step returns the module of the tree instead, so every load
// reaches the once-cell. CPython calls the entry point again and needs none
// of this.
#ifdef PYPY_VERSION
PyObject* create_for_loader(PyObject* spec, PyModuleDef* def) noexcept;
PyModuleDef_Slot loader_slots[] = {{Py_mod_create, reinterpret_cast<void*>(&create_for_loader)}, {0, nullptr}};
#endif

struct ModuleDefinition {
    ModuleDefinition(const char* name, const char* doc, void (*initialise_module)(PyObject*))
        : def{PyModuleDef_HEAD_INIT, name, doc, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
          initialise(initialise_module)
#ifdef PYPY_VERSION
          ,
          // No docstring and no functions: the create step returns a module
          // that already has them.
          for_loader{PyModuleDef_HEAD_INIT, name, nullptr, 0, nullptr, loader_slots, nullptr, nullptr, nullptr}
#endif
    {
    }

    PyModuleDef def;
    void (*initialise)(PyObject* module);
    // The once-cell: holds the module for the rest of the process.
    PyObject* created = nullptr;
#ifdef PYPY_VERSION
    PyModuleDef for_loader;
#endif
};

Ref get_or_create(ModuleDefinition& definition) {
    if (definition.created != nullptr) return Ref::borrow(definition.created);
    Ref module = Ref::checked(PyModule_Create(&definition.def));
    // Not every interpreter stores an empty docstring from the definition.
    Ref doc = Ref::checked(PyUnicode_FromString(definition.def.m_doc));
    check(PyObject_SetAttrString(module.get(), "__doc__", doc.get()));
    // The loader may hand the first module it sees its full dotted name;
    // every module of the tree answers to its own short name.
    Ref short_name = Ref::checked(PyUnicode_FromString(definition.def.m_name));
    check(PyObject_SetAttrString(module.get(), "__name__", short_name.get()));
    definition.initialise(module.get());
    // Nothing is cached for a failed initialiser (the throw skips this), so
    // a later import runs it again.
    definition.created = module.clone().release();
    return module;
}

// A child that cannot be built while its parent is initialised is a fault
// of the extension itself, reported as the internal error.
Ref get_or_create_child(ModuleDefinition& definition) {
    try {
        return get_or_create(definition);
    } catch (const PendingPyError&) {
        std::string message = std::string("Failed to create the submodule ") + definition.def.m_name;
        PyErr_Clear();
        raise_internal_error(message);
    }
}

void store_in_sys_modules(PyObject* modules, const char* key, PyObject* module, const char* attribute) {
    Ref value = Ref::checked(PyObject_GetAttrString(module, attribute));
    check(PyDict_SetItemString(modules, key, value.get()));
}

void init_commutative_operators(PyObject* module) {
    register_class(module, ClassId::CommutativeOperator);
    register_function(module, generate_commutative_variables_def());
}
void init_commutative_monomials(PyObject* module) { register_class(module, ClassId::CommutativeMonomial); }
void init_commutative_polynomials_leaf(PyObject* module) {
    register_class(module, ClassId::RealCoefficientsCommutativePolynomial);
    register_class(module, ClassId::ComplexCoefficientsCommutativePolynomial);
}
void init_noncommutative_operators(PyObject* module) {
    register_class(module, ClassId::NonCommutativeOperator);
    register_function(module, generate_noncommutative_variables_def());
}
void init_noncommutative_monomials(PyObject* module) { register_class(module, ClassId::NonCommutativeMonomial); }
void init_noncommutative_polynomials_leaf(PyObject* module) {
    register_class(module, ClassId::RealCoefficientsNonCommutativePolynomial);
    register_class(module, ClassId::ComplexCoefficientsNonCommutativePolynomial);
}

ModuleDefinition commutative_operators_module{"_commutative_operators", "", init_commutative_operators};
ModuleDefinition commutative_monomials_module{"_commutative_monomials", "", init_commutative_monomials};
ModuleDefinition commutative_polynomials_leaf_module{"_commutative_polynomials", "",
                                                     init_commutative_polynomials_leaf};
ModuleDefinition noncommutative_operators_module{"_noncommutative_operators", "", init_noncommutative_operators};
ModuleDefinition noncommutative_monomials_module{"_noncommutative_monomials", "", init_noncommutative_monomials};
ModuleDefinition noncommutative_polynomials_leaf_module{"_noncommutative_polynomials", "",
                                                        init_noncommutative_polynomials_leaf};

struct Leaf {
    ModuleDefinition* definition;
    const char* key_suffix;
};

// A group registers its three leaves and stores each under the group's
// dotted name plus the short suffix.
void init_group(PyObject* module, const char* group_key, const Leaf (&leaves)[3]) {
    Ref modules = sys_modules();
    for (const Leaf& leaf : leaves) {
        Ref child = get_or_create_child(*leaf.definition);
        register_submodule(module, child.get());
        std::string key = std::string(group_key) + leaf.key_suffix;
        store_in_sys_modules(modules.get(), key.c_str(), module, leaf.definition->def.m_name);
    }
}

void init_commutative_group(PyObject* module) {
    static const Leaf leaves[3] = {{&commutative_operators_module, "._operators"},
                                   {&commutative_monomials_module, "._monomials"},
                                   {&commutative_polynomials_leaf_module, "._polynomials"}};
    init_group(module, "kalvorin._accelerate.polynomials.commutative_polynomials", leaves);
}

void init_noncommutative_group(PyObject* module) {
    static const Leaf leaves[3] = {{&noncommutative_operators_module, "._operators"},
                                   {&noncommutative_monomials_module, "._monomials"},
                                   {&noncommutative_polynomials_leaf_module, "._polynomials"}};
    init_group(module, "kalvorin._accelerate.polynomials.noncommutative_polynomials", leaves);
}

ModuleDefinition commutative_group_module{"commutative_polynomials", "", init_commutative_group};
ModuleDefinition noncommutative_group_module{"noncommutative_polynomials", "", init_noncommutative_group};

void init_polynomials(PyObject* module) {
    register_class(module, ClassId::RewritingStrategy);
    {
        Ref child = get_or_create_child(commutative_group_module);
        register_submodule(module, child.get());
        Ref modules = sys_modules();
        store_in_sys_modules(modules.get(), "kalvorin._accelerate.polynomials.commutative_polynomials", module,
                             "commutative_polynomials");
    }
    {
        Ref child = get_or_create_child(noncommutative_group_module);
        register_submodule(module, child.get());
        Ref modules = sys_modules();
        store_in_sys_modules(modules.get(), "kalvorin._accelerate.polynomials.noncommutative_polynomials", module,
                             "noncommutative_polynomials");
    }
}

void init_relaxations(PyObject* module) {
    for (int id = static_cast<int>(ClassId::RealCoefficientsCommutativeConstraint);
         id <= static_cast<int>(ClassId::ComplexValuedNonCommutativeSdpRelaxation); ++id) {
        register_class(module, static_cast<ClassId>(id));
    }
    register_function(module, get_relaxation_def());
}

ModuleDefinition polynomials_module{"polynomials", "", init_polynomials};
ModuleDefinition relaxations_module{"relaxations", "", init_relaxations};

void init_root(PyObject* module) {
    start_log_bridge();
    Ref polynomials = get_or_create_child(polynomials_module);
    register_submodule(module, polynomials.get());
    Ref modules = sys_modules();
    store_in_sys_modules(modules.get(), "kalvorin._accelerate.polynomials", module, "polynomials");
    Ref relaxations = get_or_create_child(relaxations_module);
    register_submodule(module, relaxations.get());
    store_in_sys_modules(modules.get(), "kalvorin._accelerate.relaxations", module, "relaxations");
    // Importable for users, but not part of the registered names (__all__).
    PyObject* internal_error = internal_error_type();
    if (internal_error == nullptr) throw PendingPyError();
    check(PyObject_SetAttrString(module, "InternalError", internal_error));
    Ref module_name = Ref::checked(PyObject_GetAttrString(module, "__name__"));
    Ref emit = Ref::checked(PyCMethod_New(emit_log_record_def(), module, module_name.get(), nullptr));
    check(PyObject_SetAttrString(module, "_emit_log_record", emit.get()));
    Ref build = Ref::checked(PyCMethod_New(build_relaxation_def(), module, module_name.get(), nullptr));
    check(PyObject_SetAttrString(module, "_build_relaxation", build.get()));
    // The private helpers behind kalvorin.sizing.
    for (PyMethodDef* def : {relaxation_size_def(), set_memory_limit_def(), get_memory_limit_def()}) {
        Ref helper = Ref::checked(PyCMethod_New(def, module, module_name.get(), nullptr));
        check(PyObject_SetAttrString(module, def->ml_name, helper.get()));
    }
}

ModuleDefinition root_module{"_accelerate", "Native core of kalvorin: symbolic polynomials and moment relaxations.",
                             init_root};

#ifdef PYPY_VERSION
ModuleDefinition* const all_definitions[] = {&root_module,
                                             &polynomials_module,
                                             &relaxations_module,
                                             &commutative_group_module,
                                             &noncommutative_group_module,
                                             &commutative_operators_module,
                                             &commutative_monomials_module,
                                             &commutative_polynomials_leaf_module,
                                             &noncommutative_operators_module,
                                             &noncommutative_monomials_module,
                                             &noncommutative_polynomials_leaf_module};

PyObject* create_for_loader(PyObject*, PyModuleDef* def) noexcept {
    return guard([&]() -> PyObject* {
        for (ModuleDefinition* definition : all_definitions) {
            if (&definition->for_loader == def) return get_or_create(*definition).release();
        }
        raise_internal_error("unknown module definition");
    });
}
#endif

PyObject* entry_point(ModuleDefinition& definition) noexcept {
#ifdef PYPY_VERSION
    return PyModuleDef_Init(&definition.for_loader);
#else
    return guard([&]() -> PyObject* { return get_or_create(definition).release(); });
#endif
}

}  // namespace
}  // namespace kalvorin::py

using kalvorin::py::entry_point;

#define KALVORIN_EXPORT extern "C" __attribute__((visibility("default"))) PyObject*

KALVORIN_EXPORT PyInit__accelerate(void) { return entry_point(kalvorin::py::root_module); }
KALVORIN_EXPORT PyInit_polynomials(void) { return entry_point(kalvorin::py::polynomials_module); }
KALVORIN_EXPORT PyInit_relaxations(void) { return entry_point(kalvorin::py::relaxations_module); }
KALVORIN_EXPORT PyInit_commutative_polynomials(void) { return entry_point(kalvorin::py::commutative_group_module); }
KALVORIN_EXPORT PyInit_noncommutative_polynomials(void) {
    return entry_point(kalvorin::py::noncommutative_group_module);
}
KALVORIN_EXPORT PyInit__commutative_operators(void) { return entry_point(kalvorin::py::commutative_operators_module); }
KALVORIN_EXPORT PyInit__commutative_monomials(void) { return entry_point(kalvorin::py::commutative_monomials_module); }
KALVORIN_EXPORT PyInit__commutative_polynomials(void) {
    return entry_point(kalvorin::py::commutative_polynomials_leaf_module);
}
KALVORIN_EXPORT PyInit__noncommutative_operators(void) {
    return entry_point(kalvorin::py::noncommutative_operators_module);
}
KALVORIN_EXPORT PyInit__noncommutative_monomials(void) {
    return entry_point(kalvorin::py::noncommutative_monomials_module);
}
KALVORIN_EXPORT PyInit__noncommutative_polynomials(void) {
    return entry_point(kalvorin::py::noncommutative_polynomials_leaf_module);
}
