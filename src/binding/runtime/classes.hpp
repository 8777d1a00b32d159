// Registry of the module's classes: one heap type per class, created once,
// and the mapping from a native value type to the class that wraps it.
#pragma once

#include <Python.h>

#include <type_traits>

#include "runtime/type_spec.hpp"

namespace kalvorin::py {

enum class ClassId : int {
    RewritingStrategy,
    CommutativeOperator,
    CommutativeMonomial,
    RealCoefficientsCommutativePolynomial,
    ComplexCoefficientsCommutativePolynomial,
    NonCommutativeOperator,
    NonCommutativeMonomial,
    RealCoefficientsNonCommutativePolynomial,
    ComplexCoefficientsNonCommutativePolynomial,
    RealCoefficientsCommutativeConstraint,
    ComplexCoefficientsCommutativeConstraint,
    RealCoefficientsNonCommutativeConstraint,
    ComplexCoefficientsNonCommutativeConstraint,
    RealValuedCommutativeMomentMatrix,
    ComplexValuedCommutativeMomentMatrix,
    RealValuedNonCommutativeMomentMatrix,
    ComplexValuedNonCommutativeMomentMatrix,
    RealValuedCommutativeSdpRelaxation,
    ComplexValuedCommutativeSdpRelaxation,
    RealValuedNonCommutativeSdpRelaxation,
    ComplexValuedNonCommutativeSdpRelaxation,
    count
};

// The spec of each class, defined beside the class's slot functions.
const ClassSpec& class_spec(ClassId id);

// The class's type object, created on first use (a borrowed reference that
// lives for the process). Throws PendingPyError if creation fails.
PyTypeObject* class_type(ClassId id);

// Specialised for every native value type that a class wraps:
//   template <> struct Binding<X> { static constexpr ClassId id = ...; };
template <class T>
struct Binding;

// The native value inside `object` when it is an instance of T's class (or
// a subclass), else null. Never raises.
template <class T>
T* unwrap(PyObject* object) {
    PyTypeObject* type = class_type(Binding<T>::id);
    if (!PyObject_TypeCheck(object, type)) return nullptr;
    return &value_of<T>(object);
}

// A new object of T's class holding `value`.
template <class T>
Ref wrap(T&& value) {
    using V = std::decay_t<T>;
    return make_instance(class_type(Binding<V>::id), std::forward<T>(value));
}

}  // namespace kalvorin::py
