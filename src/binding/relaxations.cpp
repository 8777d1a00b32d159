// Relaxation objects: read-only Python views of a finished relaxation, with
// rewriting, evaluation into solver variables and the real/imaginary split.
#include <memory>
#include <string>

#include "class_specs.hpp"
#include "evaluation.hpp"
#include "moment_matrices.hpp"
#include "relaxation/sizing.hpp"
#include "relaxation/split.hpp"
#include "relaxation_input.hpp"
#include "runtime/interrupt.hpp"

namespace kalvorin::py {

// What a relaxation object holds: the finished relaxation, shared with the
// moment matrix objects its getters hand out (nothing ever changes it).
template <class R>
struct SharedRelaxation {
    // Owned jointly with every moment matrix object made from this relaxation, so the relaxation
    // outlives whichever of them is destroyed last; const because nothing writes to it after the
    // build.
    std::shared_ptr<const R> relaxation;
};

// Each of the four relaxation variants is tied to its own ClassId, one specialisation per
// commutativity and coefficient pair.
template <>
struct Binding<SharedRelaxation<RealCommutativeRelaxation>> {
    static constexpr ClassId id = ClassId::RealValuedCommutativeSdpRelaxation;
};
template <>
struct Binding<SharedRelaxation<ComplexCommutativeRelaxation>> {
    static constexpr ClassId id = ClassId::ComplexValuedCommutativeSdpRelaxation;
};
template <>
struct Binding<SharedRelaxation<RealNonCommutativeRelaxation>> {
    static constexpr ClassId id = ClassId::RealValuedNonCommutativeSdpRelaxation;
};
template <>
struct Binding<SharedRelaxation<ComplexNonCommutativeRelaxation>> {
    static constexpr ClassId id = ClassId::ComplexValuedNonCommutativeSdpRelaxation;
};

// Runs the builder on native data with the Python lock released, then turns the outcome into a
// Python object. A failed build becomes a raised exception through value_or_raise. A successful
// one is moved into a shared, const relaxation, so every object handed out later can keep it
// alive.
template <Commutativity K, Coefficient C>
Ref build_relaxation(RelaxationInput<K, C>&& input) {
    using R = SdpRelaxation<K, C>;
    // The build reads native values only, so other threads may run Python
    // code (or build relaxations of their own) meanwhile; the lock comes
    // back for log records and signal checks.
    InterruptWatch watch(InterruptWatch::Lock::released);
    // Declared outside the unlocked scope so that the result survives it; the scope only bounds
    // how long the lock is released.
    Result<R> built;
    {
        // The lock is released only for the native call and comes back when this scope ends,
        // before any Python object is touched again.
        LockRelease unlocked;
        built = kalvorin::build_relaxation(std::move(input.problem), input.strategy);
    }
    // A stop noticed during the build is raised here, with the lock held, before the build's own
    // result is looked at.
    watch.raise_if_stopped();
    // The relaxation is moved out of the Result into a new shared const object; if the build
    // failed, value_or_raise throws instead and no object is made.
    return wrap(SharedRelaxation<R>{std::make_shared<const R>(value_or_raise(std::move(built)))});
}

namespace {

// Gives the five-tuple (order, cells, moments, moments_counted, bytes) in the order the sizing
// dict documents. Each item is held in a Ref, and PyTuple_Pack takes its own references, so the
// Refs drop theirs on return.
Ref matrix_size_tuple(const MatrixSize& m) {
    Ref order = to_python_size(m.order);
    Ref cells = Ref::checked(PyLong_FromUnsignedLongLong(m.cells));
    Ref moments = Ref::checked(PyLong_FromUnsignedLongLong(m.moments));
    Ref bytes = Ref::checked(PyLong_FromUnsignedLongLong(m.bytes));
    // The temporary from boolean() lives until the end of this full expression, so its get() stays
    // valid while the tuple is packed.
    return Ref::checked(PyTuple_Pack(5, order.get(), cells.get(), moments.get(), boolean(m.moments_counted).get(),
                                     bytes.get()));
}

// One tuple per localising matrix, in the order of the vector.
Ref size_list(const std::vector<MatrixSize>& sizes) {
    Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(sizes.size())));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // PyList_SetItem steals the item's reference, hence release() rather than get().
        check(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), matrix_size_tuple(sizes[i]).release()));
    }
    return list;
}

// PyDict_SetItemString does not steal, so the Ref taken by value drops its reference when this
// returns.
void set_item(PyObject* dict, const char* key, Ref value) { check(PyDict_SetItemString(dict, key, value.get())); }

}  // namespace

// Sizes the problem with the lock released, using a give-up bound derived from the memory limit.
// It then raises any stop or failure and converts the native sizes into nested dicts and lists.
template <Commutativity K, Coefficient C>
Ref size_relaxation(RelaxationInput<K, C>&& input, bool count_moments) {
    SizingOptions options;
    options.count_moments = count_moments;
    // A limit of 0 means none, so give_up_bytes keeps its default and the enumeration is never cut
    // short.
    const std::uint64_t limit = memory_limit();
    // Past twice the limit the sets are not enumerated further: such a
    // relaxation is refused anyway, and the enumeration grows with the
    // number of words, exponential in the level.
    if (limit != 0) options.give_up_bytes = limit >= ~std::uint64_t{0} / 2 ? ~std::uint64_t{0} : 2 * limit;
    InterruptWatch watch(InterruptWatch::Lock::released);
    Result<RelaxationSize> sized;
    {
        LockRelease unlocked;
        // Unlike the build, sizing reads the problem in place instead of consuming it.
        sized = kalvorin::size_relaxation(input.problem, input.strategy, options);
    }
    watch.raise_if_stopped();
    const RelaxationSize size = value_or_raise(std::move(sized));
    // Maps each moment matrix id to its per-index entry; a repeated id would overwrite the earlier
    // entry.
    Ref indices = Ref::checked(PyDict_New());
    for (const auto& index : size.indices) {
        Ref entry = Ref::checked(PyDict_New());
        Ref levels = Ref::checked(PyList_New(static_cast<Py_ssize_t>(index.level_sizes.size())));
        for (std::size_t l = 0; l < index.level_sizes.size(); ++l) {
            // The level sizes are listed in level order, converted like the matrix orders.
            check(PyList_SetItem(levels.get(), static_cast<Py_ssize_t>(l), to_python_size(index.level_sizes[l]).release()));
        }
        set_item(entry.get(), "level_sizes", std::move(levels));
        set_item(entry.get(), "moment_matrix", matrix_size_tuple(index.moment_matrix));
        set_item(entry.get(), "localising_equalities", size_list(index.localising_equalities));
        set_item(entry.get(), "localising_inequalities", size_list(index.localising_inequalities));
        // PyDict_SetItem does not steal, so both key and entry keep their own references and
        // release them at the end of the iteration.
        Ref key = to_python_int(index.id);
        check(PyDict_SetItem(indices.get(), key.get(), entry.get()));
    }
    Ref out = Ref::checked(PyDict_New());
    set_item(out.get(), "complete", boolean(size.complete));
    set_item(out.get(), "peak_bytes", Ref::checked(PyLong_FromUnsignedLongLong(size.peak_bytes)));
    set_item(out.get(), "kept_bytes", Ref::checked(PyLong_FromUnsignedLongLong(size.kept_bytes)));
    set_item(out.get(), "indices", std::move(indices));
    return out;
}

// The definitions live only in this file, so all four variants are instantiated explicitly for
// callers that see just the header's declarations.
template Ref size_relaxation(RelaxationInput<Commutativity::commutative, Real>&&, bool);
template Ref size_relaxation(RelaxationInput<Commutativity::commutative, Complex>&&, bool);
template Ref size_relaxation(RelaxationInput<Commutativity::noncommutative, Real>&&, bool);
template Ref size_relaxation(RelaxationInput<Commutativity::noncommutative, Complex>&&, bool);

template Ref build_relaxation(RelaxationInput<Commutativity::commutative, Real>&&);
template Ref build_relaxation(RelaxationInput<Commutativity::commutative, Complex>&&);
template Ref build_relaxation(RelaxationInput<Commutativity::noncommutative, Real>&&);
template Ref build_relaxation(RelaxationInput<Commutativity::noncommutative, Complex>&&);

namespace {

// The commutativity is read from the relaxation's monomial type.
template <class R>
constexpr Commutativity kind_of = R::monomial_type::kind;

// Returns a reference into the object's payload, valid only as long as self is alive.
template <class R>
const std::shared_ptr<const R>& shared_relaxation(PyObject* self) {
    return value_of<SharedRelaxation<R>>(self).relaxation;
}

template <class R>
const R& self_relaxation(PyObject* self) {
    return *shared_relaxation<R>(self);
}

// A moment matrix object that shares the relaxation owning the matrix.
template <class R, class Matrix>
Ref matrix_object(PyObject* self, const Matrix& matrix) {
    // The aliasing constructor shares ownership with the relaxation but points at the matrix. The
    // matrix must therefore be stored inside that relaxation, and the Python matrix object keeps
    // the whole relaxation alive.
    return wrap(SharedMatrix<Matrix>{std::shared_ptr<const Matrix>(shared_relaxation<R>(self), &matrix)});
}

// Values as Python objects: copies wrapped in their classes.
template <class T>
Ref object_of(const T& value) {
    // Copies the value and wraps the copy in its class. The non-template Real and Complex
    // overloads below are exact matches, so numbers come back as Python numbers instead.
    return wrap(T(value));
}
inline Ref object_of(Real value) { return to_python(value); }
inline Ref object_of(const Complex& value) { return to_python(value); }

template <class T>
Ref list_of(const std::vector<T>& values) {
    Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i) {
        check(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), object_of(values[i]).release()));
    }
    return list;
}

// The more specialised overload, so vectors of pairs such as the moment constraints become lists
// of 2-tuples.
template <class A, class B>
Ref list_of(const std::vector<std::pair<A, B>>& pairs) {
    Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        Ref first = object_of(pairs[i].first);
        Ref second = object_of(pairs[i].second);
        check(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i),
                             Ref::checked(PyTuple_Pack(2, first.get(), second.get())).release()));
    }
    return list;
}

// A dict keyed by moment matrix index, ascending.
template <class V, class Convert>
Ref dict_of(const std::map<MomentMatrixId, V>& map, Convert convert) {
    Ref dict = Ref::checked(PyDict_New());
    for (const auto& [id, value] : map) {
        Ref key = to_python_int(id);
        Ref converted = convert(value);
        check(PyDict_SetItem(dict.get(), key.get(), converted.get()));
    }
    return dict;
}

// Every getter builds a fresh Python object on each access; nothing is cached on the relaxation
// object.
template <class R>
struct Getters {
    // Depends only on the coefficient type, not on the object's data.
    static PyObject* is_real(PyObject*, void*) { return boolean(!is_complex_v<typename R::coefficient_type>).release(); }
    static PyObject* objective(PyObject* self, void*) {
        return guard([&] { return object_of(self_relaxation<R>(self).objective).release(); });
    }
    static PyObject* equalities(PyObject* self, void*) {
        return guard([&] {
            return dict_of(self_relaxation<R>(self).equalities, [](const auto& v) { return list_of(v); }).release();
        });
    }
    static PyObject* inequalities(PyObject* self, void*) {
        return guard([&] {
            return dict_of(self_relaxation<R>(self).inequalities, [](const auto& v) { return list_of(v); }).release();
        });
    }
    static PyObject* generating_sets(PyObject* self, void*) {
        return guard([&] {
            return dict_of(self_relaxation<R>(self).generating_sets, [](const auto& v) { return list_of(v); })
                .release();
        });
    }
    // The values are matrix objects that share the relaxation, not copies of the matrices.
    static PyObject* moment_matrices(PyObject* self, void*) {
        return guard([&] {
            return dict_of(self_relaxation<R>(self).moment_matrices,
                           [&](const auto& matrix) { return matrix_object<R>(self, matrix); })
                .release();
        });
    }
    // Each element aliases a matrix held in the relaxation's vector, which is never changed, so
    // the addresses stay valid.
    static Ref matrix_list(PyObject* self, const std::vector<typename R::matrix_type>& matrices) {
        Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(matrices.size())));
        for (std::size_t i = 0; i < matrices.size(); ++i) {
            check(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), matrix_object<R>(self, matrices[i]).release()));
        }
        return list;
    }
    static PyObject* localising_inequalities(PyObject* self, void*) {
        return guard([&] {
            return dict_of(self_relaxation<R>(self).localising_moment_matrices_inequalities,
                           [&](const auto& matrices) { return matrix_list(self, matrices); })
                .release();
        });
    }
    static PyObject* localising_equalities(PyObject* self, void*) {
        return guard([&] {
            return dict_of(self_relaxation<R>(self).localising_moment_matrices_equalities,
                           [&](const auto& matrices) { return matrix_list(self, matrices); })
                .release();
        });
    }
    // Goes through the pair overload of list_of, so each constraint becomes a 2-tuple.
    static PyObject* moment_equalities(PyObject* self, void*) {
        return guard([&] { return list_of(self_relaxation<R>(self).moment_equalities).release(); });
    }
    static PyObject* moment_inequalities(PyObject* self, void*) {
        return guard([&] { return list_of(self_relaxation<R>(self).moment_inequalities).release(); });
    }
};

// The monomial conversion is tried first, so an operator or a monomial comes
// back as a monomial, never as a polynomial.
template <class R>
PyObject* relaxation_rewrite(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const char* keywords[] = {"mon_or_poly", nullptr};
        PyObject* argument = nullptr;
        // One required argument; on a parse failure Python's error is already set, and
        // PendingPyError carries it out.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:rewrite", const_cast<char**>(keywords), &argument)) {
            throw PendingPyError();
        }
        const R& relaxation = self_relaxation<R>(self);
        // A rewriting engine is made for this call from the relaxation.
        auto engine = relaxation_engine(relaxation);
        // Only when the argument is not a monomial does it fall through to the polynomial path
        // below.
        if (auto monomial = try_coerce_monomial<kind_of<R>>(argument)) {
            // Without general rules, the rewrite of a monomial is itself a monomial.
            if (!engine.general()) return wrap(value_or_raise(engine.rewrite(*monomial))).release();
            // Under general rules a monomial may rewrite to a polynomial; it
            // comes back as a monomial exactly when it rewrites to 1·w.
            auto terms = value_or_raise(engine.rewrite_terms(*monomial));
            // For example, w rewriting to 1·v comes back as the monomial v, while 2·v, or any sum
            // of terms, comes back as a polynomial.
            if (terms.size() == 1 && is_unit_coefficient(terms.front().second)) {
                return wrap(std::move(terms.front().first)).release();
            }
            std::vector<Term<typename R::monomial_type, typename R::coefficient_type>> out;
            // The rule coefficients are converted to the relaxation's coefficient type before the
            // polynomial is built.
            for (auto& [w, c] : terms) out.push_back({std::move(w), rule_coefficient<typename R::coefficient_type>(c)});
            using P = typename R::polynomial_type;
            return wrap(P::from_terms(std::move(out))).release();
        }
        auto polynomial = coerce_polynomial<kind_of<R>, typename R::coefficient_type>(argument);
        return wrap(value_or_raise(rewrite_polynomial(polynomial, engine))).release();
    });
}

// Accepts only an already-built polynomial of this variant, with no coercion, unlike rewrite. For
// a real commutative relaxation the error reads "expected RealCoefficientsCommutativePolynomial".
template <class R>
const typename R::polynomial_type& polynomial_argument(PyObject* argument) {
    const auto* polynomial = unwrap<typename R::polynomial_type>(argument);
    if (polynomial == nullptr) {
        raise_type_error(std::string("argument 'polynomial': expected ") +
                         (is_complex_v<typename R::coefficient_type> ? "ComplexCoefficients" : "RealCoefficients") +
                         (kind_of<R> == Commutativity::commutative ? "CommutativePolynomial"
                                                                   : "NonCommutativePolynomial"));
    }
    return *polynomial;
}

// Each term uses the value of its canonical moment, conjugated (through the
// value's `conj`) exactly when the term's monomial is the adjoint of a
// non-real canonical monomial.
template <class R>
PyObject* relaxation_change_variables(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const char* keywords[] = {"polynomial", "mapping", nullptr};
        PyObject* polynomial_object = nullptr;
        PyObject* mapping = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:change_variables", const_cast<char**>(keywords),
                                         &polynomial_object, &mapping)) {
            throw PendingPyError();
        }
        // The polynomial is checked before the mapping, so a call that is wrong in both reports
        // the polynomial.
        const auto& polynomial = polynomial_argument<R>(polynomial_object);
        arg_dict(mapping, "mapping");
        // The zero polynomial has no terms to substitute, so it is refused outright.
        if (polynomial.is_zero()) raise_value_error("Can't replace the Zero polynomial.");
        const R& relaxation = self_relaxation<R>(self);
        auto engine = relaxation_engine(relaxation);
        const auto& terms = polynomial.terms();
        // The callback yields one term's value multiplied by its coefficient, for evaluate_terms
        // to combine.
        return evaluate_terms(terms.size(), [&](std::size_t i) {
                   const auto& term = terms[i];
                   // Finds the canonical monomial the term's moment stands for, and whether it was
                   // reached through the adjoint.
                   auto lookup = value_or_raise(canonical_lookup(relaxation, engine, term.monomial));
                   Ref key = wrap(std::move(lookup.monomial));
                   Ref value = mapping_value(mapping, key.get(), term.monomial.text());
                   // For example, if the term's monomial is m* and the canonical monomial m is not
                   // real, the mapped value is conjugated. For a real (hermitian) m, the value is
                   // used as given.
                   if (lookup.through_adjoint && !lookup.is_real) {
                       value = Ref::checked(PyObject_CallMethod(value.get(), "conj", nullptr));
                   }
                   Ref coefficient = to_python(term.coefficient);
                   // The Python number protocol is used, so any mapped object that supports * with
                   // the coefficient will work, a solver variable for example.
                   return Ref::checked(PyNumber_Multiply(value.get(), coefficient.get()));
               })
            .release();
    });
}

// The keys are wrapped copies of the canonical monomials; each value is the pair of coefficients
// against the moment's real and imaginary parts.
template <class M>
Ref split_dict(const std::vector<std::pair<M, SplitValue>>& part) {
    Ref dict = Ref::checked(PyDict_New());
    for (const auto& [monomial, value] : part) {
        Ref key = wrap(M(monomial));
        Ref first = to_python(value.first);
        // An absent second coefficient, for a real moment, becomes None.
        Ref second = value.second ? to_python(*value.second) : none();
        Ref pair = Ref::checked(PyTuple_Pack(2, first.get(), second.get()));
        check(PyDict_SetItem(dict.get(), key.get(), pair.get()));
    }
    return dict;
}

template <class R>
PyObject* relaxation_split(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const char* keywords[] = {"polynomial", nullptr};
        PyObject* polynomial_object = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:split_into_real_and_imaginary_parts",
                                         const_cast<char**>(keywords), &polynomial_object)) {
            throw PendingPyError();
        }
        const auto& polynomial = polynomial_argument<R>(polynomial_object);
        const R& relaxation = self_relaxation<R>(self);
        auto parts = split_into_real_and_imaginary_parts(relaxation, relaxation_engine(relaxation), polynomial);
        // Internal errors and input errors are raised as different exceptions.
        if (!parts) {
            if (parts.error().internal) raise_internal_error(parts.error().message);
            raise_value_error(parts.error().message);
        }
        Ref real_part = split_dict(parts->real_part);
        // An empty imaginary part is returned as None, not as an empty dict.
        Ref imaginary_part = parts->imaginary_part.empty() ? none() : split_dict(parts->imaginary_part);
        return Ref::checked(PyTuple_Pack(2, real_part.get(), imaginary_part.get())).release();
    });
}

// Static inline arrays give one set of tables for each relaxation variant.
template <class R>
struct RelaxationMembers {
    using G = Getters<R>;
    // No entry has a setter, so every attribute is read-only; the all-null entry ends the table.
    static inline PyGetSetDef getset[] = {
        {"is_real", G::is_real, nullptr, nullptr, nullptr},
        {"objective", G::objective, nullptr, nullptr, nullptr},
        {"equalities", G::equalities, nullptr, nullptr, nullptr},
        {"inequalities", G::inequalities, nullptr, nullptr, nullptr},
        {"generating_sets", G::generating_sets, nullptr,
         "Dictionary of all generating sets: for each moment matrix index, the generating (indexing) monomials in "
         "row order.",
         nullptr},
        {"moment_matrices", G::moment_matrices, nullptr,
         "Dictionary of all moment matrices, one element per moment matrix index.", nullptr},
        {"localising_moment_matrices_inequalities", G::localising_inequalities, nullptr,
         "The localising matrices of the operator inequality constraints, keyed by moment matrix identifier: each "
         "value lists one matrix per operator inequality of that index.",
         nullptr},
        {"localising_moment_matrices_equalities", G::localising_equalities, nullptr,
         "The localising matrices of the operator equality constraints, keyed by moment matrix identifier: each "
         "value lists one matrix per operator equality of that index.",
         nullptr},
        {"moment_equalities", G::moment_equalities, nullptr,
         "List of `(polynomial, value)` pairs, each encoding `<polynomial> = value` (normalizations included).",
         nullptr},
        {"moment_inequalities", G::moment_inequalities, nullptr,
         "List of `(polynomial, value)` pairs, each encoding `<polynomial> >= value`.", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr}};

    // Each docstring starts with the signature followed by "--" and a blank line, the form CPython
    // reads as the text signature.
    static inline PyMethodDef methods[] = {
        {"rewrite", keywords_method(relaxation_rewrite<R>), METH_VARARGS | METH_KEYWORDS, "rewrite($self, mon_or_poly)\n--\n\n"},
        {"change_variables", keywords_method(relaxation_change_variables<R>), METH_VARARGS | METH_KEYWORDS,
         "change_variables($self, polynomial, mapping)\n--\n\n"},
        {"split_into_real_and_imaginary_parts", keywords_method(relaxation_split<R>), METH_VARARGS | METH_KEYWORDS,
         "split_into_real_and_imaginary_parts($self, polynomial)\n--\n\n"
         "Split a polynomial of moments P = sum_m c_m [m] into its real and imaginary parts, grouped by canonical "
         "monomial.\n\n"
         "Returns `(real_part, imaginary_part)`. `real_part` maps each canonical monomial mu, whose moment is "
         "p + q i, to a pair `(a, b)` with sum(a p + b q) = Re(P); for a real (hermitian) moment `b` is None. "
         "`imaginary_part` maps canonical monomials to pairs `(c, d)` with sum(c p + d q) = Im(P), `d` being None "
         "for a real moment; it is None when the polynomial is real for all moment values. Use it to state complex "
         "moment constraints with real variables, or to read dual coefficients of the semidefinite program."},
        {nullptr, nullptr, 0, nullptr}};

    // Deallocation destroys the wrapped SharedRelaxation, dropping this object's share of the
    // relaxation.
    static inline PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&wrapped_dealloc<SharedRelaxation<R>>)},
                                         {Py_tp_getset, getset},
                                         {Py_tp_methods, methods},
                                         {0, nullptr}};
};

template <class R>
ClassSpec relaxation_spec(const char* name, const char* doc) {
    // The instance size is that of the wrapper holding a SharedRelaxation, so the payload is
    // stored inline in the Python object.
    return ClassSpec{name, doc, static_cast<int>(sizeof(Wrapped<SharedRelaxation<R>>)), RelaxationMembers<R>::slots};
}

}  // namespace

// Each spec is a function-local static, built once on first use, so the returned reference stays
// valid for the life of the program.
const ClassSpec& relaxation_class_spec(ClassId id) {
    static const ClassSpec real_commutative = relaxation_spec<RealCommutativeRelaxation>(
        "kalvorin.relaxations.RealValuedCommutativeSdpRelaxation",
        "The moment relaxation of a commutative problem with real coefficients.\n\nCreated by `get_relaxation` from "
        "`CommutativeOperator` variables, a real objective and real constraints. `change_variables` substitutes "
        "the abstract monomials with Python objects, such as a solver's variables.");
    static const ClassSpec complex_commutative = relaxation_spec<ComplexCommutativeRelaxation>(
        "kalvorin.relaxations.ComplexValuedCommutativeSdpRelaxation",
        "The moment relaxation of a commutative problem, like `RealValuedCommutativeSdpRelaxation`, except that "
        "the objective and the constraint polynomials may have complex coefficients.");
    static const ClassSpec real_noncommutative = relaxation_spec<RealNonCommutativeRelaxation>(
        "kalvorin.relaxations.RealValuedNonCommutativeSdpRelaxation",
        "The moment (NPA) relaxation of a non-commutative problem with real coefficients.\n\nCreated by "
        "`get_relaxation` from `NonCommutativeOperator` variables, a real objective and real constraints.");
    static const ClassSpec complex_noncommutative = relaxation_spec<ComplexNonCommutativeRelaxation>(
        "kalvorin.relaxations.ComplexValuedNonCommutativeSdpRelaxation",
        "The moment (NPA) relaxation of a non-commutative problem, like `RealValuedNonCommutativeSdpRelaxation`, "
        "except that the objective and the constraint polynomials may have complex coefficients.");
    switch (id) {
        case ClassId::RealValuedCommutativeSdpRelaxation: return real_commutative;
        case ClassId::ComplexValuedCommutativeSdpRelaxation: return complex_commutative;
        case ClassId::RealValuedNonCommutativeSdpRelaxation: return real_noncommutative;
        // Any id not matched above, including one that is not a relaxation id at all, gets the
        // complex non-commutative spec.
        default: return complex_noncommutative;
    }
}

}  // namespace kalvorin::py
