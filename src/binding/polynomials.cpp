// Python classes of polynomials: members, evaluation and export.
#include <string>

#include "algebra.hpp"
#include "class_specs.hpp"
#include "evaluation.hpp"
#include "number_slots.hpp"

namespace kalvorin::py {

namespace {

// All methods here read through this const reference and return new objects, so a polynomial is
// never changed in place.
template <class P>
const P& self_polynomial(PyObject* self) {
    return value_of<P>(self);
}

template <class P>
PyObject* polynomial_str(PyObject* self) {
    return guard([&] { return to_python_str(self_polynomial<P>(self).text()).release(); });
}

// The result depends only on the coefficient type of `P`, not on the values held. A
// complex-coefficient polynomial reports `False` even if every imaginary part is zero, and `self`
// is not read.
template <class P>
PyObject* polynomial_is_real(PyObject*, void*) {
    return boolean(!is_complex_v<typename P::coefficient_type>).release();
}

template <class P>
PyObject* polynomial_degree(PyObject* self, PyObject*) {
    return guard([&] { return to_python_int(self_polynomial<P>(self).degree()).release(); });
}

template <class P>
PyObject* polynomial_adjoint(PyObject* self, PyObject*) {
    return guard([&] { return wrap(self_polynomial<P>(self).adjoint()).release(); });
}

// An omitted `delta` means 1e-10. `chop` returns a new polynomial, which is wrapped, and `self`
// stays unchanged.
template <class P>
PyObject* polynomial_chop(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const char* keywords[] = {"delta", nullptr};
        PyObject* delta_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:chop", const_cast<char**>(keywords), &delta_arg)) {
            throw PendingPyError();
        }
        const double delta = delta_arg == nullptr ? 1e-10 : arg_real(delta_arg, "delta");
        return wrap(self_polynomial<P>(self).chop(delta)).release();
    });
}

// `delta_arg` starts as `Py_None`, so an omitted delta and an explicit `None` behave the same:
// both do the exact `is_zero()` test. Any other delta first chops, so a polynomial whose
// coefficients are all removed by `chop(delta)` reports `True`.
template <class P>
PyObject* polynomial_is_zero(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const char* keywords[] = {"delta", nullptr};
        PyObject* delta_arg = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:is_zero", const_cast<char**>(keywords), &delta_arg)) {
            throw PendingPyError();
        }
        const P& p = self_polynomial<P>(self);
        if (delta_arg == Py_None) return boolean(p.is_zero()).release();
        return boolean(p.chop(arg_real(delta_arg, "delta")).is_zero()).release();
    });
}

// `mapping` is required. `arg_dict` only checks its type, and its return value is not used. The
// zero polynomial is refused before any lookup.
template <class P>
PyObject* polynomial_change_variables(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const char* keywords[] = {"mapping", nullptr};
        PyObject* mapping = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:change_variables", const_cast<char**>(keywords), &mapping)) {
            throw PendingPyError();
        }
        arg_dict(mapping, "mapping");
        const P& p = self_polynomial<P>(self);
        if (p.is_zero()) raise_value_error("Can't replace the Zero polynomial.");
        const auto& terms = p.terms();
        // `evaluate_terms` gets the term count and a callback for the i-th term. The callback
        // wraps the term's monomial as a lookup key, fetches its value and computes `value *
        // coefficient` in that order. The value comes first, so it controls the multiplication,
        // which matters for solver expression objects. The monomial's text is also passed to
        // `mapping_value`.
        return evaluate_terms(terms.size(), [&](std::size_t i) {
                   const auto& term = terms[i];
                   Ref key = wrap(term.monomial);
                   Ref held = mapping_value(mapping, key.get(), term.monomial.text());
                   Ref coefficient = to_python(term.coefficient);
                   return Ref::checked(PyNumber_Multiply(held.get(), coefficient.get()));
               })
            .release();
    });
}

// Keys are newly wrapped monomials and values are the converted coefficients, inserted in the
// order the polynomial iterates its terms.
template <class P>
PyObject* polynomial_as_dict(PyObject* self, PyObject*) {
    return guard([&] {
        Ref dict = Ref::checked(PyDict_New());
        for (const auto& term : self_polynomial<P>(self)) {
            Ref key = wrap(term.monomial);
            Ref value = to_python(term.coefficient);
            check(PyDict_SetItem(dict.get(), key.get(), value.get()));
        }
        return dict.release();
    });
}

// The temporary returned by `by_moment_matrix_id()` lives for the whole loop. Each part is moved
// into `wrap` rather than copied, and its id becomes an int key.
template <class P>
PyObject* polynomial_by_moment_matrix_id(PyObject* self, PyObject*) {
    return guard([&] {
        Ref dict = Ref::checked(PyDict_New());
        for (auto& [id, part] : self_polynomial<P>(self).by_moment_matrix_id()) {
            Ref key = to_python_int(id);
            Ref value = wrap(std::move(part));
            check(PyDict_SetItem(dict.get(), key.get(), value.get()));
        }
        return dict.release();
    });
}

// One set of tables per polynomial class. As `static inline` members they have static storage,
// which CPython needs because it keeps pointers to the method and getset tables after the type is
// created.
template <class P>
struct Members {
    // Both flags are compile-time constants; they pick the docstrings below and cost nothing at
    // run time.
    static constexpr bool commutative = P::monomial_type::kind == Commutativity::commutative;
    static constexpr bool complex = is_complex_v<typename P::coefficient_type>;

    static inline PyMethodDef methods[] = {
        {"degree", polynomial_degree<P>, METH_NOARGS,
         "degree($self)\n--\n\nThe maximum total degree among all the monomials of this polynomial (0 for the zero "
         "polynomial)."},
        {"adjoint", polynomial_adjoint<P>, METH_NOARGS,
         commutative ? "adjoint($self)\n--\n\nReturn the complex conjugate of this polynomial."
                     : "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this polynomial."},
        {"chop", keywords_method(polynomial_chop<P>), METH_VARARGS | METH_KEYWORDS,
         complex ? "chop($self, delta=1e-10)\n--\n\nReturn this polynomial with small coefficients removed: real "
                   "parts with absolute value at most `delta` are set to zero, then imaginary parts likewise, then "
                   "coefficients whose modulus is at most `delta` are removed."
                 : "chop($self, delta=1e-10)\n--\n\nReturn a polynomial identical to this one except that "
                   "coefficients whose absolute value is at most `delta` are removed."},
        {"is_zero", keywords_method(polynomial_is_zero<P>), METH_VARARGS | METH_KEYWORDS,
         "is_zero($self, delta=None)\n--\n\nWhether this polynomial is nil. When `delta` is given, the polynomial "
         "is first chopped with `chop(delta)`."},
        {"change_variables", keywords_method(polynomial_change_variables<P>), METH_VARARGS | METH_KEYWORDS,
         complex ? "change_variables($self, mapping)\n--\n\nEvaluate this polynomial under a monomial-to-value "
                   "mapping; see the real-coefficient class's `change_variables` for the full documentation."
         : commutative
             ? "change_variables($self, mapping)\n--\n\nEvaluate this polynomial under `mapping`, a dict from "
               "monomials to values.\n\nEach monomial is looked up in `mapping`, its value multiplied by the "
               "coefficient (`value * coefficient`) and the terms summed in monomial order. The values may be any "
               "Python objects supporting `*` and `+` (`__mul__`, `__add__`), such as a solver's variables.\n\n"
               "Raises `ValueError` if a monomial is missing from `mapping` or if the polynomial is zero."
             : "change_variables($self, mapping)\n--\n\nEvaluate this polynomial under `mapping`, a dict from "
               "monomials to values.\n\nEach monomial is looked up in `mapping`, its value multiplied by the "
               "coefficient (`value * coefficient`) and the terms summed in monomial order. The values may be any "
               "Python objects supporting `*` and `+` (`__mul__`, `__add__`); in complex-valued problems complex "
               "variables must also have a `conj` method.\n\n"
               "Raises `ValueError` if a monomial is missing from `mapping` or if the polynomial is zero."},
        {"as_dict", polynomial_as_dict<P>, METH_NOARGS, "as_dict($self)\n--\n\n"},
        {"by_moment_matrix_id", polynomial_by_moment_matrix_id<P>, METH_NOARGS,
         "by_moment_matrix_id($self)\n--\n\n"},
        {nullptr, nullptr, 0, nullptr}};

    // Exposes `is_real` as a read-only attribute: no setter is given.
    static inline PyGetSetDef getset[] = {{"is_real", polynomial_is_real<P>, nullptr, nullptr, nullptr},
                                          {nullptr, nullptr, nullptr, nullptr, nullptr}};

    // Unlike the monomial and operator tables, there is no `sq_length` entry and hashing is
    // disabled.
    static inline PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&wrapped_dealloc<P>)},
        KALVORIN_NUMBER_SLOTS(P),
        {Py_tp_str, reinterpret_cast<void*>(&polynomial_str<P>)},
        {Py_tp_repr, reinterpret_cast<void*>(&polynomial_str<P>)},
        // Polynomials are unhashable: they compare into constraints.
        {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr}};
};

}  // namespace

// All four specs are function-local statics, each built when the function first runs. They share
// the `Members` slot tables of their class.
const ClassSpec& polynomial_spec(ClassId id) {
    static const ClassSpec real_commutative{
        "kalvorin.polynomials.commutative_polynomials.RealCoefficientsCommutativePolynomial",
        "A polynomial in commutative variables with real coefficients.\n\nUsually obtained from arithmetic on "
        "`CommutativeOperator` and `CommutativeMonomial` objects. Mixed arithmetic with a complex scalar or a "
        "`ComplexCoefficientsCommutativePolynomial` promotes the result to the complex-coefficient class.",
        static_cast<int>(sizeof(Wrapped<RealCommutativePolynomial>)), Members<RealCommutativePolynomial>::slots};
    static const ClassSpec complex_commutative{
        "kalvorin.polynomials.commutative_polynomials.ComplexCoefficientsCommutativePolynomial",
        "A polynomial in commutative variables with complex coefficients.\n\nUsually obtained from arithmetic on "
        "`CommutativeOperator` and `CommutativeMonomial` objects with complex additive or multiplicative factors.",
        static_cast<int>(sizeof(Wrapped<ComplexCommutativePolynomial>)), Members<ComplexCommutativePolynomial>::slots};
    static const ClassSpec real_noncommutative{
        "kalvorin.polynomials.noncommutative_polynomials.RealCoefficientsNonCommutativePolynomial",
        "A polynomial in non-commutative operators with real coefficients.\n\nUsually obtained from arithmetic on "
        "`NonCommutativeOperator` and `NonCommutativeMonomial` objects. Mixed arithmetic with a complex scalar or a "
        "`ComplexCoefficientsNonCommutativePolynomial` promotes the result to the complex-coefficient class.",
        static_cast<int>(sizeof(Wrapped<RealNonCommutativePolynomial>)), Members<RealNonCommutativePolynomial>::slots};
    static const ClassSpec complex_noncommutative{
        "kalvorin.polynomials.noncommutative_polynomials.ComplexCoefficientsNonCommutativePolynomial",
        "A polynomial in non-commutative operators with complex coefficients.\n\nUsually obtained from arithmetic "
        "on `NonCommutativeOperator` and `NonCommutativeMonomial` objects with complex additive or multiplicative "
        "factors.",
        static_cast<int>(sizeof(Wrapped<ComplexNonCommutativePolynomial>)),
        Members<ComplexNonCommutativePolynomial>::slots};
    // Any id other than the first three polynomial ids, including an unrelated one, falls to
    // `default` and gets the complex non-commutative spec.
    switch (id) {
        case ClassId::RealCoefficientsCommutativePolynomial: return real_commutative;
        case ClassId::ComplexCoefficientsCommutativePolynomial: return complex_commutative;
        case ClassId::RealCoefficientsNonCommutativePolynomial: return real_noncommutative;
        default: return complex_noncommutative;
    }
}

}  // namespace kalvorin::py
