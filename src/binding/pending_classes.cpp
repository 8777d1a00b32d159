// Classes registered in the module tree whose behaviour is still to come:
// they exist (names, modules, flags) but no function creates instances yet.
#include <array>

#include "class_specs.hpp"
#include "runtime/classes.hpp"
#include "runtime/error.hpp"

namespace kalvorin::py {

namespace {

PyType_Slot no_slots[] = {{0, nullptr}};

constexpr const char* pending_names[] = {
    nullptr,
    nullptr,
    "kalvorin.polynomials.commutative_polynomials.CommutativeMonomial",
    "kalvorin.polynomials.commutative_polynomials.RealCoefficientsCommutativePolynomial",
    "kalvorin.polynomials.commutative_polynomials.ComplexCoefficientsCommutativePolynomial",
    nullptr,
    "kalvorin.polynomials.noncommutative_polynomials.NonCommutativeMonomial",
    "kalvorin.polynomials.noncommutative_polynomials.RealCoefficientsNonCommutativePolynomial",
    "kalvorin.polynomials.noncommutative_polynomials.ComplexCoefficientsNonCommutativePolynomial",
    "kalvorin.relaxations.RealCoefficientsCommutativeConstraint",
    "kalvorin.relaxations.ComplexCoefficientsCommutativeConstraint",
    "kalvorin.relaxations.RealCoefficientsNonCommutativeConstraint",
    "kalvorin.relaxations.ComplexCoefficientsNonCommutativeConstraint",
    "kalvorin.relaxations.RealValuedCommutativeMomentMatrix",
    "kalvorin.relaxations.ComplexValuedCommutativeMomentMatrix",
    "kalvorin.relaxations.RealValuedNonCommutativeMomentMatrix",
    "kalvorin.relaxations.ComplexValuedNonCommutativeMomentMatrix",
    "kalvorin.relaxations.RealValuedCommutativeSdpRelaxation",
    "kalvorin.relaxations.ComplexValuedCommutativeSdpRelaxation",
    "kalvorin.relaxations.RealValuedNonCommutativeSdpRelaxation",
    "kalvorin.relaxations.ComplexValuedNonCommutativeSdpRelaxation",
};
static_assert(std::size(pending_names) == static_cast<std::size_t>(ClassId::count));

PyObject* get_relaxation_pending(PyObject*, PyObject*, PyObject*) {
    return guard([]() -> PyObject* {
        raise(PyExc_NotImplementedError, "get_relaxation is not available in this build yet.");
    });
}

PyMethodDef get_relaxation_method = {
    "get_relaxation", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&get_relaxation_pending)),
    METH_VARARGS | METH_KEYWORDS,
    "get_relaxation(variables, level, objective, *, substitutions=None, operator_constraints=None, "
    "moment_constraints=None, normalization_constraints=None, substitution_strategy=..., assume_real=False)\n--\n\n"
    "Build the moment relaxation of a polynomial optimisation problem."};

}  // namespace

const ClassSpec& pending_class_spec(int id) {
    static std::array<ClassSpec, static_cast<std::size_t>(ClassId::count)> specs{};
    ClassSpec& spec = specs[static_cast<std::size_t>(id)];
    if (spec.qualified_name == nullptr) spec = ClassSpec{pending_names[id], "", static_cast<int>(sizeof(PyObject)), no_slots};
    return spec;
}

PyMethodDef* get_relaxation_def() { return &get_relaxation_method; }

}  // namespace kalvorin::py
