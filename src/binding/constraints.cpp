// Constraints: what comparisons between algebra objects build.
#include "constraints.hpp"

#include <string>

#include "class_specs.hpp"

namespace kalvorin::py {

namespace {

// A side is either a polynomial or a bare scalar coefficient; the code below tells them apart with
// std::get_if on the polynomial alternative.
template <Commutativity K, Coefficient C>
using Side = ConstraintSide<Monomial<K>, C>;

// An operand's scalar reading is taken once (a failing __float__ runs once
// per operand); `scalar` is that reading.
template <Commutativity K>
std::optional<Side<K, Real>> real_side(PyObject* object, const std::optional<Scalar>& scalar) {
    // Only a real scalar reading makes a real side. A complex one gives nullopt, so
    // make_constraint falls through to its complex pass.
    if (scalar) {
        if (const double* r = std::get_if<double>(&*scalar)) return Side<K, Real>(*r);
        return std::nullopt;
    }
    // With no scalar reading, the scalar step of the coercion is switched off because the scalar
    // was already tried; this keeps __float__ from running a second time.
    if (auto p = try_coerce_real_polynomial<K>(object, false)) return Side<K, Real>(std::move(*p));
    return std::nullopt;
}

template <Commutativity K>
std::optional<Side<K, Complex>> complex_side(PyObject* object, const std::optional<Scalar>& scalar) {
    // A complex scalar is taken as is. A real one is read again through extract_complex, so an
    // object defining both __float__ and __complex__ gets its complex value here.
    if (scalar) {
        if (const Complex* z = std::get_if<Complex>(&*scalar)) return Side<K, Complex>(*z);
        // A real scalar's complex reading (its __complex__, if any, wins there).
        if (auto z = extract_complex(object)) return Side<K, Complex>(*z);
        return std::nullopt;
    }
    // Without scalars, this accepts a complex polynomial, or a real polynomial, monomial or
    // operator promoted to complex.
    if (auto p = try_coerce_complex_polynomial<K>(object, false)) return Side<K, Complex>(std::move(*p));
    return std::nullopt;
}

// The coefficient kind of a constraint is decided by its operands alone:
// real when both sides read as real, complex as soon as one does not.
template <Commutativity K>
Ref make_constraint(PyObject* lhs, PyObject* rhs, ConstraintKind kind) {
    // The left operand is read at once. The right one is read lazily and cached in rhs_read, whose
    // outer optional separates "not read yet" from "read and not a scalar". The right side is
    // therefore read at most once across both passes, and not at all in the real pass when the
    // left side fails.
    const std::optional<Scalar> lhs_scalar = extract_scalar(lhs);
    std::optional<std::optional<Scalar>> rhs_read;
    auto rhs_scalar = [&]() -> const std::optional<Scalar>& {
        if (!rhs_read) rhs_read = extract_scalar(rhs);
        return *rhs_read;
    };
    {
        auto left = real_side<K>(lhs, lhs_scalar);
        auto right = left ? real_side<K>(rhs, rhs_scalar()) : std::nullopt;
        // Example: x == 2 succeeds here as a real constraint. x == 1j fails here because the right
        // side is a complex scalar, then succeeds in the complex pass below.
        if (left && right) return wrap(ConstraintOf<K, Real>{std::move(*left), std::move(*right), kind});
    }
    {
        auto left = complex_side<K>(lhs, lhs_scalar);
        auto right = left ? complex_side<K>(rhs, rhs_scalar()) : std::nullopt;
        if (left && right) return wrap(ConstraintOf<K, Complex>{std::move(*left), std::move(*right), kind});
    }
    // This is reached only when neither the all-real nor the all-complex pass produced both sides.
    if constexpr (K == Commutativity::commutative) {
        raise_type_error(
            "Couldn't build a commutative Constraint from the provided operands. Both sides must be coercible to a "
            "commutative polynomial or scalar.");
    } else {
        raise_type_error(
            "Couldn't build a non-commutative Constraint from the provided operands. Both sides must be coercible to "
            "a non-commutative polynomial or scalar.");
    }
}

// Two sides denote the same value: two polynomials with identical terms, two
// equal scalars, or a scalar and a polynomial that is that constant (the
// zero polynomial for a zero scalar, else one identity term).
template <MonomialType M, Coefficient C>
bool same_value(const ConstraintSide<M, C>& a, const ConstraintSide<M, C>& b) {
    using P = Polynomial<M, C>;
    // Two polynomials are equal only when they have the same size and the terms at each position
    // have equal monomials and equal coefficients.
    const P* pa = std::get_if<P>(&a);
    const P* pb = std::get_if<P>(&b);
    if (pa && pb) {
        if (pa->size() != pb->size()) return false;
        auto it = pb->begin();
        for (const auto& term : *pa) {
            if (!(term.monomial == it->monomial) || !(term.coefficient == it->coefficient)) return false;
            ++it;
        }
        return true;
    }
    // When neither side is a polynomial, both hold the scalar alternative and are compared
    // directly.
    if (!pa && !pb) return std::get<C>(a) == std::get<C>(b);
    const P& p = pa ? *pa : *pb;
    const C& s = pa ? std::get<C>(b) : std::get<C>(a);
    // Example: 3 times the identity against 3.0 is true. x + 3 against 3.0 is false, because it
    // has two terms. The zero polynomial matches only a zero scalar.
    if (p.is_zero()) return is_zero(s);
    return p.size() == 1 && p.begin()->monomial.is_identity() && p.begin()->coefficient == s;
}

template <class Con>
int constraint_bool(PyObject* self) {
    const Con& c = value_of<Con>(self);
    if (c.kind == ConstraintKind::inequality) return 1;
    return same_value(c.lhs, c.rhs) ? 1 : 0;
}

template <class Con>
PyObject* constraint_str(PyObject* self) {
    return guard([&] { return to_python_str(value_of<Con>(self).text()).release(); });
}

template <class Con>
Ref side_object(const typename Con::side_type& side) {
    using P = typename Con::polynomial_type;
    if (const P* p = std::get_if<P>(&side)) return wrap(P(*p));
    return to_python(std::get<typename P::coefficient_type>(side));
}

template <class Con>
PyObject* constraint_lhs(PyObject* self, void*) {
    return guard([&] { return side_object<Con>(value_of<Con>(self).lhs).release(); });
}
template <class Con>
PyObject* constraint_rhs(PyObject* self, void*) {
    return guard([&] { return side_object<Con>(value_of<Con>(self).rhs).release(); });
}
template <class Con>
PyObject* constraint_is_equality(PyObject* self, void*) {
    return boolean(value_of<Con>(self).kind == ConstraintKind::equality).release();
}
template <class Con>
PyObject* constraint_is_inequality(PyObject* self, void*) {
    return boolean(value_of<Con>(self).kind == ConstraintKind::inequality).release();
}

template <class Con>
struct ConstraintMembers {
    static inline PyGetSetDef getset[] = {
        {"lhs", constraint_lhs<Con>, nullptr, nullptr, nullptr},
        {"rhs", constraint_rhs<Con>, nullptr, nullptr, nullptr},
        {"is_equality", constraint_is_equality<Con>, nullptr, nullptr, nullptr},
        {"is_inequality", constraint_is_inequality<Con>, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr}};
    static inline PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&wrapped_dealloc<Con>)},
        {Py_tp_str, reinterpret_cast<void*>(&constraint_str<Con>)},
        {Py_tp_repr, reinterpret_cast<void*>(&constraint_str<Con>)},
        // Without this, == would be always true and dict keys whose hashes
        // collide would merge; see same_value.
        {Py_nb_bool, reinterpret_cast<void*>(&constraint_bool<Con>)},
        {Py_tp_getset, getset},
        {0, nullptr}};
};

}  // namespace

template <class Self>
PyObject* compare_slot(PyObject* self, PyObject* other, int operation) {
    constexpr Commutativity K = AlgebraTraits<Self>::kind;
    return guard([&]() -> PyObject* {
        // If self is not of this class, NotImplemented is returned so the interpreter can try the
        // other operand.
        if (unwrap<Self>(self) == nullptr) return not_implemented().release();
        switch (operation) {
            case Py_EQ: return make_constraint<K>(self, other, ConstraintKind::equality).release();
            case Py_GE: return make_constraint<K>(self, other, ConstraintKind::inequality).release();
            case Py_LE: return make_constraint<K>(other, self, ConstraintKind::inequality).release();
            case Py_NE: {
                // != builds the == result through the full comparison protocol and negates its
                // truth value. For two algebra operands, that truth value is constraint_bool's
                // value-equality answer.
                Ref equal = Ref::checked(PyObject_RichCompare(self, other, Py_EQ));
                return boolean(check(PyObject_IsTrue(equal.get())) == 0).release();
            }
            default: return not_implemented().release();
        }
    });
}

// Each of the eight algebra classes gets its own instantiation, so the slot can be referenced from
// their class specs.
template PyObject* compare_slot<CommutativeOperator>(PyObject*, PyObject*, int);
template PyObject* compare_slot<NonCommutativeOperator>(PyObject*, PyObject*, int);
template PyObject* compare_slot<CommutativeMonomial>(PyObject*, PyObject*, int);
template PyObject* compare_slot<NonCommutativeMonomial>(PyObject*, PyObject*, int);
template PyObject* compare_slot<RealCommutativePolynomial>(PyObject*, PyObject*, int);
template PyObject* compare_slot<ComplexCommutativePolynomial>(PyObject*, PyObject*, int);
template PyObject* compare_slot<RealNonCommutativePolynomial>(PyObject*, PyObject*, int);
template PyObject* compare_slot<ComplexNonCommutativePolynomial>(PyObject*, PyObject*, int);

template <Commutativity K, Coefficient C>
std::optional<ConstraintOf<K, C>> try_convert_constraint(PyObject* object) {
    if (auto* c = unwrap<ConstraintOf<K, C>>(object)) return *c;
    if constexpr (std::is_same_v<C, Complex>) {
        if (auto* c = unwrap<ConstraintOf<K, Real>>(object)) return to_complex(*c);
    }
    return std::nullopt;
}

template std::optional<ConstraintOf<Commutativity::commutative, Real>>
try_convert_constraint<Commutativity::commutative, Real>(PyObject*);
template std::optional<ConstraintOf<Commutativity::commutative, Complex>>
try_convert_constraint<Commutativity::commutative, Complex>(PyObject*);
template std::optional<ConstraintOf<Commutativity::noncommutative, Real>>
try_convert_constraint<Commutativity::noncommutative, Real>(PyObject*);
template std::optional<ConstraintOf<Commutativity::noncommutative, Complex>>
try_convert_constraint<Commutativity::noncommutative, Complex>(PyObject*);

const ClassSpec& constraint_spec(ClassId id) {
    using RC = ConstraintOf<Commutativity::commutative, Real>;
    using CC = ConstraintOf<Commutativity::commutative, Complex>;
    using RN = ConstraintOf<Commutativity::noncommutative, Real>;
    using CN = ConstraintOf<Commutativity::noncommutative, Complex>;
    // The four specs are built once, on first call, as function-local statics, so the references
    // returned stay valid.
    static const ClassSpec real_commutative{"kalvorin.relaxations.RealCoefficientsCommutativeConstraint", "",
                                            static_cast<int>(sizeof(Wrapped<RC>)), ConstraintMembers<RC>::slots};
    static const ClassSpec complex_commutative{"kalvorin.relaxations.ComplexCoefficientsCommutativeConstraint", "",
                                               static_cast<int>(sizeof(Wrapped<CC>)), ConstraintMembers<CC>::slots};
    static const ClassSpec real_noncommutative{"kalvorin.relaxations.RealCoefficientsNonCommutativeConstraint", "",
                                               static_cast<int>(sizeof(Wrapped<RN>)), ConstraintMembers<RN>::slots};
    static const ClassSpec complex_noncommutative{"kalvorin.relaxations.ComplexCoefficientsNonCommutativeConstraint",
                                                  "", static_cast<int>(sizeof(Wrapped<CN>)),
                                                  ConstraintMembers<CN>::slots};
    switch (id) {
        case ClassId::RealCoefficientsCommutativeConstraint: return real_commutative;
        case ClassId::ComplexCoefficientsCommutativeConstraint: return complex_commutative;
        case ClassId::RealCoefficientsNonCommutativeConstraint: return real_noncommutative;
        // Any id other than the first three listed gets the complex non-commutative spec.
        default: return complex_noncommutative;
    }
}

}  // namespace kalvorin::py
