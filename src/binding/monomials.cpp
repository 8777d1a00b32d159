// Python classes of monomials.
#include "monomials.hpp"

#include "class_specs.hpp"
#include "number_slots.hpp"
#include "runtime/convert.hpp"
#include "runtime/error.hpp"

namespace kalvorin::py {

namespace {

// Serves both the str and the repr slot, so `str(m)` and `repr(m)` print the same `text()` of the
// monomial. The conversion runs inside `guard`, like every other slot here that builds a Python
// object.
template <Commutativity K>
PyObject* monomial_str(PyObject* self) {
    return guard([&] { return to_python_str(value_of<Monomial<K>>(self).text()).release(); });
}

// Not wrapped in `guard`: the value's `python_hash()` is cast straight to `Py_hash_t`.
template <Commutativity K>
Py_hash_t monomial_hash(PyObject* self) {
    return static_cast<Py_hash_t>(value_of<Monomial<K>>(self).python_hash());
}

// Fills the `sq_length` slot, so `len(m)` returns whatever `degree()` reports for the monomial.
template <Commutativity K>
Py_ssize_t monomial_len(PyObject* self) {
    return static_cast<Py_ssize_t>(value_of<Monomial<K>>(self).degree());
}

// Registered with `METH_NOARGS`, so the second argument is unused. `wrap` turns the adjoint
// monomial into a new Python object, and `self` is left unchanged.
template <Commutativity K>
PyObject* monomial_adjoint(PyObject* self, PyObject*) {
    return guard([&] { return wrap(value_of<Monomial<K>>(self).adjoint()).release(); });
}

// Getter for `moment_matrix_id`. The closure pointer is unused, and the getset table gives no
// setter, so the attribute is read-only.
template <Commutativity K>
PyObject* monomial_moment_matrix_id(PyObject* self, void*) {
    return guard([&] { return to_python_int(value_of<Monomial<K>>(self).moment_matrix_id()).release(); });
}

// The two method tables differ only in their docstring (complex conjugate versus Hermitian
// conjugate), and each points at its own instantiation. The all-null row ends the table.
PyMethodDef commutative_monomial_methods[] = {
    {"adjoint", monomial_adjoint<Commutativity::commutative>, METH_NOARGS,
     "adjoint($self)\n--\n\nReturn the complex conjugate of this monomial."},
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef noncommutative_monomial_methods[] = {
    {"adjoint", monomial_adjoint<Commutativity::noncommutative>, METH_NOARGS,
     "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this monomial."},
    {nullptr, nullptr, 0, nullptr}};

// One getset table per kind, instantiated from the template. The null setter makes
// `moment_matrix_id` read-only, and the null row ends the table.
template <Commutativity K>
PyGetSetDef monomial_getset[] = {
    {"moment_matrix_id", monomial_moment_matrix_id<K>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Slot table shared in shape by both monomial kinds. Dealloc releases the wrapped value, and the
// macro adds arithmetic and rich comparison. `sq_length` makes `len()` work. `K` picks the method
// table at compile time.
template <Commutativity K>
PyType_Slot monomial_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&wrapped_dealloc<Monomial<K>>)},
    KALVORIN_NUMBER_SLOTS(Monomial<K>),
    {Py_tp_str, reinterpret_cast<void*>(&monomial_str<K>)},
    {Py_tp_repr, reinterpret_cast<void*>(&monomial_str<K>)},
    {Py_tp_hash, reinterpret_cast<void*>(&monomial_hash<K>)},
    {Py_sq_length, reinterpret_cast<void*>(&monomial_len<K>)},
    {Py_tp_methods, K == Commutativity::commutative ? commutative_monomial_methods : noncommutative_monomial_methods},
    {Py_tp_getset, monomial_getset<K>},
    {0, nullptr}};

}  // namespace

// Builds the identity monomial tied to the given moment matrix id and wraps it as a Python object.
// The two explicit instantiations below let other files call it without seeing this body, as
// `generate_variables` does for `return_identity`.
template <Commutativity K>
Ref make_identity_monomial(MomentMatrixId moment_matrix_id) {
    return wrap(Monomial<K>::identity(moment_matrix_id));
}
template Ref make_identity_monomial<Commutativity::commutative>(MomentMatrixId);
template Ref make_identity_monomial<Commutativity::noncommutative>(MomentMatrixId);

// The spec is a function-local static, built once on first call; the returned reference stays
// valid afterwards. The object size is that of the wrapped commutative monomial.
const ClassSpec& commutative_monomial_spec() {
    static const ClassSpec spec{
        "kalvorin.polynomials.commutative_polynomials.CommutativeMonomial",
        "A product of commutative variables raised to non-negative integer powers, such as "
        "`x_(0)^2 * x_(1)`.\n\nMonomials come from products and powers of `CommutativeOperator` objects; "
        "sums and scalar multiples give `RealCoefficientsCommutativePolynomial` or "
        "`ComplexCoefficientsCommutativePolynomial`.",
        static_cast<int>(sizeof(Wrapped<CommutativeMonomial>)), monomial_slots<Commutativity::commutative>};
    return spec;
}

// Same pattern as the commutative spec, using the non-commutative wrapper size and slot table.
const ClassSpec& noncommutative_monomial_spec() {
    static const ClassSpec spec{
        "kalvorin.polynomials.noncommutative_polynomials.NonCommutativeMonomial",
        "An ordered product of non-commutative operators, such as `A(0) * A(1) * A(0)`.\n\n"
        "Monomials come from products and powers of `NonCommutativeOperator` objects; sums and scalar "
        "multiples give `RealCoefficientsNonCommutativePolynomial` or "
        "`ComplexCoefficientsNonCommutativePolynomial`.",
        static_cast<int>(sizeof(Wrapped<NonCommutativeMonomial>)), monomial_slots<Commutativity::noncommutative>};
    return spec;
}

}  // namespace kalvorin::py
