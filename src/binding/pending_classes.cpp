// Classes registered in the module tree whose behaviour is still to come:
// they exist (names, modules, flags) but no function creates instances yet.
#include <array>

#include "class_specs.hpp"
#include "runtime/classes.hpp"
#include "runtime/error.hpp"

namespace kalvorin::py {

namespace {

// A table holding only the terminating entry, so these classes get no slots of their own.
PyType_Slot no_slots[] = {{0, nullptr}};

// Indexed by the numeric `ClassId` value, one row per id. Rows left null have no pending name.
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
// Keeps the table length equal to `ClassId::count`, so adding an id without adding a row here
// fails to compile.
static_assert(std::size(pending_names) == static_cast<std::size_t>(ClassId::count));

}  // namespace

// Builds specs lazily. The array is value-initialized, so a null `qualified_name` marks a spec not
// yet built. The caller must pass `0 <= id < ClassId::count`; the index is not checked. Each built
// spec has an empty docstring and an instance size of a bare `PyObject`.
const ClassSpec& pending_class_spec(int id) {
    static std::array<ClassSpec, static_cast<std::size_t>(ClassId::count)> specs{};
    ClassSpec& spec = specs[static_cast<std::size_t>(id)];
    if (spec.qualified_name == nullptr) spec = ClassSpec{pending_names[id], "", static_cast<int>(sizeof(PyObject)), no_slots};
    return spec;
}


}  // namespace kalvorin::py
