// The eight algebra classes as seen from the binding: their native types,
// how a Python operand is classified, and coercions to monomials and
// polynomials used by arguments of other functions.
#pragma once

#include <optional>
#include <variant>

#include "monomials.hpp"
#include "operators.hpp"
#include "polynomial/polynomial.hpp"
#include "polynomial/products.hpp"
#include "runtime/classes.hpp"
#include "runtime/convert.hpp"
#include "runtime/error.hpp"

namespace kalvorin::py {

template <>
struct Binding<RealCommutativePolynomial> {
    static constexpr ClassId id = ClassId::RealCoefficientsCommutativePolynomial;
};
template <>
struct Binding<ComplexCommutativePolynomial> {
    static constexpr ClassId id = ClassId::ComplexCoefficientsCommutativePolynomial;
};
template <>
struct Binding<RealNonCommutativePolynomial> {
    static constexpr ClassId id = ClassId::RealCoefficientsNonCommutativePolynomial;
};
template <>
struct Binding<ComplexNonCommutativePolynomial> {
    static constexpr ClassId id = ClassId::ComplexCoefficientsNonCommutativePolynomial;
};

// The native types of one commutativity.
template <Commutativity K>
struct Algebra {
    using Op = Operator<K>;
    using Mon = Monomial<K>;
    using RealPoly = Polynomial<Mon, Real>;
    using ComplexPoly = Polynomial<Mon, Complex>;
    static constexpr bool commutative = K == Commutativity::commutative;
};

// The commutativity of an operator, monomial or polynomial type, and whether
// it is a polynomial.
template <class T>
struct AlgebraTraits;
template <Commutativity K>
struct AlgebraTraits<Operator<K>> {
    static constexpr Commutativity kind = K;
    static constexpr bool is_polynomial = false;
};
template <Commutativity K>
struct AlgebraTraits<Monomial<K>> {
    static constexpr Commutativity kind = K;
    static constexpr bool is_polynomial = false;
};
template <Commutativity K, class C>
struct AlgebraTraits<Polynomial<Monomial<K>, C>> {
    static constexpr Commutativity kind = K;
    static constexpr bool is_polynomial = true;
};

// A Python operand of an arithmetic operation, sorted into the categories
// tried in this order: operator, monomial, real polynomial, complex
// polynomial (all of the same commutativity), real scalar, complex scalar.
// The algebra values are borrowed from the Python objects.
template <Commutativity K>
using Operand = std::variant<const Operator<K>*, const Monomial<K>*, const typename Algebra<K>::RealPoly*,
                             const typename Algebra<K>::ComplexPoly*, Real, Complex>;

template <Commutativity K>
std::optional<Operand<K>> classify(PyObject* object) {
    using A = Algebra<K>;
    if (auto* op = unwrap<typename A::Op>(object)) return Operand<K>(op);
    if (auto* m = unwrap<typename A::Mon>(object)) return Operand<K>(m);
    if (auto* p = unwrap<typename A::RealPoly>(object)) return Operand<K>(p);
    if (auto* p = unwrap<typename A::ComplexPoly>(object)) return Operand<K>(p);
    if (auto s = extract_scalar(object)) {
        return std::visit([](auto value) { return Operand<K>(value); }, *s);
    }
    return std::nullopt;
}

// Raises an algebra failure as ValueError with its text unchanged.
template <class T>
T value_or_raise(Result<T>&& result) {
    if (!result) raise_value_error(result.error());
    return std::move(*result);
}

const char* monomial_class_name(Commutativity kind);
const char* polynomial_wrapper_name(Commutativity kind, bool complex);

// Coercion to a monomial: a monomial (copied), an operator (its
// one-operator monomial), or a real number equal to 1 (the identity of
// index 0); anything else raises TypeError "Couldn't convert to
// CommutativeMonomial" / "... NonCommutativeMonomial".
template <Commutativity K>
std::optional<Monomial<K>> try_coerce_monomial(PyObject* object) {
    using A = Algebra<K>;
    if (auto* m = unwrap<typename A::Mon>(object)) return *m;
    if (auto* op = unwrap<typename A::Op>(object)) return typename A::Mon(*op);
    if (auto r = extract_real(object); r && *r == 1.0) return A::Mon::identity(0);
    return std::nullopt;
}
template <Commutativity K>
Monomial<K> coerce_monomial(PyObject* object) {
    if (auto m = try_coerce_monomial<K>(object)) return std::move(*m);
    raise_type_error(std::string("Couldn't convert to ") + monomial_class_name(K));
}

// Coercion to a real-coefficient polynomial: the class itself (copied), a
// monomial or operator (coefficient 1), or a real scalar x (x times the
// identity of index 0, kept even when x is 0).
template <Commutativity K>
std::optional<typename Algebra<K>::RealPoly> try_coerce_real_polynomial(PyObject* object, bool scalars = true) {
    using A = Algebra<K>;
    using P = typename A::RealPoly;
    if (auto* p = unwrap<P>(object)) return *p;
    if (auto* m = unwrap<typename A::Mon>(object)) return P(*m);
    if (auto* op = unwrap<typename A::Op>(object)) return P(*op);
    if (scalars) {
        if (auto r = extract_real(object)) return P(canonical, {{A::Mon::identity(0), *r}});
    }
    return std::nullopt;
}

// Coercion to a complex-coefficient polynomial: the class itself (copied), a
// complex scalar z (z times the identity of index 0; this includes ints and
// floats), or what the real coercion accepts apart from scalars, promoted.
// Without `scalars`, the scalar step is left out (the caller has tried it).
template <Commutativity K>
std::optional<typename Algebra<K>::ComplexPoly> try_coerce_complex_polynomial(PyObject* object, bool scalars = true) {
    using A = Algebra<K>;
    using P = typename A::ComplexPoly;
    if (auto* p = unwrap<P>(object)) return *p;
    if (scalars) {
        if (auto z = extract_complex(object)) return P(canonical, {{A::Mon::identity(0), *z}});
    }
    if (auto real = try_coerce_real_polynomial<K>(object, false)) return to_complex(*real);
    return std::nullopt;
}

template <Commutativity K, Coefficient C>
Polynomial<Monomial<K>, C> coerce_polynomial(PyObject* object) {
    if constexpr (std::is_same_v<C, Real>) {
        if (auto p = try_coerce_real_polynomial<K>(object)) return std::move(*p);
    } else {
        if (auto p = try_coerce_complex_polynomial<K>(object)) return std::move(*p);
    }
    raise_type_error(std::string("Couldn't convert to ") + polynomial_wrapper_name(K, is_complex_v<C>));
}

// Number slots and negation shared by the eight classes; `Self` is the
// native type a class wraps.
template <class Self>
struct NumberSlots {
    static PyObject* add(PyObject* left, PyObject* right);
    static PyObject* subtract(PyObject* left, PyObject* right);
    static PyObject* multiply(PyObject* left, PyObject* right);
    static PyObject* true_divide(PyObject* left, PyObject* right);
    static PyObject* power(PyObject* base, PyObject* exponent, PyObject* modulus);
    static PyObject* negative(PyObject* self);
};

}  // namespace kalvorin::py
