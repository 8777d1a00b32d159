// The arithmetic protocol of the eight algebra classes: which native
// operation a Python expression reaches, in which operand order, and the
// class of its result. Operands outside the accepted categories give
// NotImplemented so the interpreter can try the other side.
#include <type_traits>

#include "algebra.hpp"
#include "runtime/interrupt.hpp"

namespace kalvorin::py {

namespace {

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

template <class T>
Ref to_object(T&& value) {
    return wrap(std::forward<T>(value));
}
template <class T>
Ref to_object(Result<T>&& result) {
    return wrap(value_or_raise(std::move(result)));
}

// An operator or monomial taking part in scalar arithmetic is {m: 1}.
template <class Self>
decltype(auto) as_polynomial(const Self& self) {
    if constexpr (AlgebraTraits<Self>::is_polynomial) {
        return (self);
    } else {
        return to_polynomial<Real>(self);
    }
}

// A complex polynomial meets a real scalar as (r, +0.0).
template <class P, class S>
auto plus_scalar(const P& p, S s) {
    if constexpr (std::is_same_v<typename P::coefficient_type, Complex> && std::is_same_v<S, Real>) {
        return add_scalar(p, to_complex(s));
    } else {
        return add_scalar(p, s);
    }
}

template <class Self, class S>
auto scaled(const Self& self, S s) {
    if constexpr (AlgebraTraits<Self>::is_polynomial) {
        return multiply_scalar(self, s);
    } else {
        return scale(typename Algebra<AlgebraTraits<Self>::kind>::Mon(self), s);
    }
}

template <class Self>
auto negation(const Self& self) {
    if constexpr (AlgebraTraits<Self>::is_polynomial) {
        return -self;
    } else {
        return negate(self);
    }
}

// A product that may be long (polynomials of many terms, powers): Ctrl-C
// stops it, and the KeyboardInterrupt is raised instead of its result.
template <class Compute>
auto interruptible(Compute&& compute) {
    InterruptWatch watch(InterruptWatch::Lock::held);
    auto result = compute();
    watch.raise_if_stopped();
    return result;
}

// Products of two algebra values in the operand order of the protocol.
template <class Self, class Other>
Ref algebra_product(const Self& self, const Other& other) {
    constexpr Commutativity K = AlgebraTraits<Self>::kind;
    using A = Algebra<K>;
    if constexpr (AlgebraTraits<Self>::is_polynomial && AlgebraTraits<Other>::is_polynomial) {
        using SC = typename Self::coefficient_type;
        using OC = typename Other::coefficient_type;
        if constexpr (std::is_same_v<SC, OC>) {
            return to_object(interruptible([&] { return kalvorin::multiply(self, other); }));
        } else {
            return to_object(interruptible([&] { return kalvorin::multiply(to_complex(self), to_complex(other)); }));
        }
    } else if constexpr (std::is_same_v<Self, typename A::Mon> && A::commutative &&
                         std::is_same_v<Other, typename A::Op>) {
        // Commutative products have no monomial-times-operator form: the
        // operator leads, as its messages then say.
        return to_object(kalvorin::multiply(other, self));
    } else if constexpr (std::is_same_v<Self, typename A::Mon> && A::commutative && AlgebraTraits<Other>::is_polynomial) {
        return to_object(kalvorin::multiply(other, self));
    } else {
        return to_object(kalvorin::multiply(self, other));
    }
}

template <class Self>
Ref forward_add(const Self& self, PyObject* other_object, bool subtract) {
    constexpr Commutativity K = AlgebraTraits<Self>::kind;
    auto operand = classify<K>(other_object);
    if (!operand) return not_implemented();
    return std::visit(overloaded{[&](Real r) { return to_object(plus_scalar(as_polynomial(self), subtract ? -r : r)); },
                                 [&](Complex z) {
                                     return to_object(plus_scalar(as_polynomial(self), subtract ? negated(z) : z));
                                 },
                                 [&](const auto* other) {
                                     return subtract ? to_object(kalvorin::subtract(self, *other))
                                                     : to_object(kalvorin::add(self, *other));
                                 }},
                      *operand);
}

template <class Self>
Ref forward_multiply(const Self& self, PyObject* other_object) {
    constexpr Commutativity K = AlgebraTraits<Self>::kind;
    auto operand = classify<K>(other_object);
    if (!operand) return not_implemented();
    return std::visit(overloaded{[&](Real r) { return to_object(scaled(self, r)); },
                                 [&](Complex z) { return to_object(scaled(self, z)); },
                                 [&](const auto* other) { return algebra_product(self, *other); }},
                      *operand);
}

// Reflected forms take only scalars: two algebra values of one kind are
// always handled by the forward method of the left one.
template <class Self, class S>
Ref reflected_scalar(const Self& self, S s, char operation) {
    switch (operation) {
        case '+': return to_object(plus_scalar(as_polynomial(self), s));
        case '-': return to_object(plus_scalar(negation(self), s));
        default: return to_object(scaled(self, s));
    }
}

template <class Self>
Ref reflected(const Self& self, PyObject* other, char operation) {
    if (auto s = extract_scalar(other)) {
        return std::visit([&](auto value) { return reflected_scalar(self, value, operation); }, *s);
    }
    return not_implemented();
}

template <class Self>
Self* self_of(PyObject* object) {
    return unwrap<Self>(object);
}

// Slot behaviour: the forward method when the left operand is this class
// and it gives an answer; otherwise the reflected method when the right
// operand is this class; otherwise NotImplemented.
template <class Self, class Forward, class Reflected>
PyObject* binary_slot(PyObject* left, PyObject* right, Forward forward, Reflected reflect) {
    return guard([&]() -> PyObject* {
        if (Self* self = self_of<Self>(left)) {
            Ref answer = forward(*self, right);
            if (answer.get() != Py_NotImplemented) return answer.release();
        }
        if (Self* self = self_of<Self>(right)) return reflect(*self, left).release();
        return not_implemented().release();
    });
}

// 1/x for a real divisor; (re/d, 0 - im/d) with d = re*re + im*im for a
// complex one. Dividing multiplies by this, so p / 3 may differ in the last
// bit from dividing each coefficient by 3.
inline Real reciprocal(Real x) { return 1.0 / x; }
inline Complex reciprocal(Complex z) {
    const double d = z.real() * z.real() + z.imag() * z.imag();
    return {z.real() / d, 0.0 - z.imag() / d};
}

}  // namespace

template <class Self>
PyObject* NumberSlots<Self>::add(PyObject* left, PyObject* right) {
    return binary_slot<Self>(
        left, right, [](const Self& s, PyObject* o) { return forward_add(s, o, false); },
        [](const Self& s, PyObject* o) { return reflected(s, o, '+'); });
}

template <class Self>
PyObject* NumberSlots<Self>::subtract(PyObject* left, PyObject* right) {
    return binary_slot<Self>(
        left, right, [](const Self& s, PyObject* o) { return forward_add(s, o, true); },
        [](const Self& s, PyObject* o) { return reflected(s, o, '-'); });
}

template <class Self>
PyObject* NumberSlots<Self>::multiply(PyObject* left, PyObject* right) {
    return binary_slot<Self>(
        left, right, [](const Self& s, PyObject* o) { return forward_multiply(s, o); },
        [](const Self& s, PyObject* o) { return reflected(s, o, '*'); });
}

template <class Self>
PyObject* NumberSlots<Self>::true_divide(PyObject* left, PyObject* right) {
    return guard([&]() -> PyObject* {
        Self* self = self_of<Self>(left);
        if (self == nullptr) return not_implemented().release();
        if (auto s = extract_scalar(right)) {
            return std::visit([&](auto value) { return to_object(scaled(*self, reciprocal(value))).release(); }, *s);
        }
        return not_implemented().release();
    });
}

template <class Self>
PyObject* NumberSlots<Self>::power(PyObject* base, PyObject* exponent, PyObject* modulus) {
    return guard([&]() -> PyObject* {
        Self* self = self_of<Self>(base);
        if (self == nullptr || modulus != Py_None) return not_implemented().release();
        auto n = extract_u8(exponent);
        if (!n) return not_implemented().release();
        return to_object(interruptible([&] { return kalvorin::power(*self, *n); })).release();
    });
}

template <class Self>
PyObject* NumberSlots<Self>::negative(PyObject* self) {
    return guard([&] { return to_object(negation(value_of<Self>(self))).release(); });
}

template struct NumberSlots<CommutativeOperator>;
template struct NumberSlots<NonCommutativeOperator>;
template struct NumberSlots<CommutativeMonomial>;
template struct NumberSlots<NonCommutativeMonomial>;
template struct NumberSlots<RealCommutativePolynomial>;
template struct NumberSlots<ComplexCommutativePolynomial>;
template struct NumberSlots<RealNonCommutativePolynomial>;
template struct NumberSlots<ComplexNonCommutativePolynomial>;

const char* monomial_class_name(Commutativity kind) {
    return kind == Commutativity::commutative ? "CommutativeMonomial" : "NonCommutativeMonomial";
}

const char* polynomial_wrapper_name(Commutativity kind, bool complex) {
    if (kind == Commutativity::commutative) {
        return complex ? "PythonComplexCoefficientsCommutativePolynomial" : "PythonRealCoefficientsCommutativePolynomial";
    }
    return complex ? "PythonComplexCoefficientsNonCommutativePolynomial" : "PythonRealCoefficientsNonCommutativePolynomial";
}

}  // namespace kalvorin::py
