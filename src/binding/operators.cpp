// Python classes of single operators, and the generation of variables.
#include "operators.hpp"

#include <string>

#include "class_specs.hpp"
#include "number_slots.hpp"
#include "runtime/convert.hpp"
#include "runtime/error.hpp"
#include "runtime/ref.hpp"

namespace kalvorin::py {

namespace {

// Returns a mutable reference to the wrapped operator. Every slot below only reads through it.
template <Commutativity K>
Operator<K>& self_operator(PyObject* self) {
    return value_of<Operator<K>>(self);
}

// Used for both str and repr, so the two print the same text.
template <Commutativity K>
PyObject* operator_str(PyObject* self) {
    return guard([&] { return to_python_str(self_operator<K>(self).text()).release(); });
}

template <Commutativity K>
Py_hash_t operator_hash(PyObject* self) {
    return static_cast<Py_hash_t>(self_operator<K>(self).python_hash());
}

// `METH_NOARGS` method: builds the adjoint operator and wraps it as a new Python object, leaving
// `self` as is.
template <Commutativity K>
PyObject* operator_adjoint(PyObject* self, PyObject*) {
    return guard([&] { return wrap(self_operator<K>(self).adjoint()).release(); });
}

// Read-only getter: the getset tables below give no setter.
template <Commutativity K>
PyObject* operator_moment_matrix_id(PyObject* self, void*) {
    return guard([&] { return to_python_int(self_operator<K>(self).moment_matrix_id()).release(); });
}

// Both method tables hold the single `adjoint` entry and differ only in the wording of its
// docstring.
PyMethodDef commutative_operator_methods[] = {
    {"adjoint", operator_adjoint<Commutativity::commutative>, METH_NOARGS,
     "adjoint($self)\n--\n\nReturn the complex conjugate of this operator."},
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef noncommutative_operator_methods[] = {
    {"adjoint", operator_adjoint<Commutativity::noncommutative>, METH_NOARGS,
     "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this operator."},
    {nullptr, nullptr, 0, nullptr}};

// Unlike monomials, operators use two plain getset tables, and `operator_slots` chooses between
// them by `K`.
PyGetSetDef commutative_operator_getset[] = {
    {"moment_matrix_id", operator_moment_matrix_id<Commutativity::commutative>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef noncommutative_operator_getset[] = {
    {"moment_matrix_id", operator_moment_matrix_id<Commutativity::noncommutative>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Operators get no `sq_length` entry, so `len()` is not defined for them, unlike monomials.
template <Commutativity K>
PyType_Slot operator_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&wrapped_dealloc<Operator<K>>)},
    KALVORIN_NUMBER_SLOTS(Operator<K>),
    {Py_tp_str, reinterpret_cast<void*>(&operator_str<K>)},
    {Py_tp_repr, reinterpret_cast<void*>(&operator_str<K>)},
    {Py_tp_hash, reinterpret_cast<void*>(&operator_hash<K>)},
    {Py_tp_methods, K == Commutativity::commutative ? commutative_operator_methods : noncommutative_operator_methods},
    {Py_tp_getset, K == Commutativity::commutative ? commutative_operator_getset : noncommutative_operator_getset},
    {0, nullptr}};

// Generation of variables: one function per kind, same arguments apart
// from the name of the self-adjointness flag.
template <Commutativity K>
PyObject* generate_variables(PyObject*, PyObject* args, PyObject* kwargs) {
    // The explicit `PyObject*` return type lets the lambda return either the list or the `(list,
    // identity)` tuple.
    return guard([&]() -> PyObject* {
        constexpr bool commutative = K == Commutativity::commutative;
        // Static, so it is built once per instantiation. Entry 4 is `real` for commutative
        // variables and `hermitian` otherwise. That same entry names the flag in the error raised
        // by `arg_bool`, so the message uses the keyword the caller typed.
        static const char* keywords[] = {"label", "number", "moment_matrix_id", "starting_index",
                                         commutative ? "real" : "hermitian", "projector", "return_identity", nullptr};
        // Every argument starts as null, so an omitted optional argument is detected by a null
        // check below. The parsed objects are borrowed, not owned.
        PyObject* label_arg = nullptr;
        PyObject* number_arg = nullptr;
        PyObject* moment_matrix_id_arg = nullptr;
        PyObject* starting_index_arg = nullptr;
        PyObject* self_adjoint_arg = nullptr;
        PyObject* projector_arg = nullptr;
        PyObject* return_identity_arg = nullptr;
        // `OO` takes `label` and `number`, positionally or by keyword. `|` makes the rest
        // optional, and `$` makes those five keyword-only. The text after the colon names the
        // function in parse error messages.
        const char* format = commutative ? "OO|$OOOOO:generate_commutative_variables"
                                         : "OO|$OOOOO:generate_noncommutative_variables";
        // On failure, `PyArg_ParseTupleAndKeywords` has already set a Python exception.
        // `PendingPyError` leaves the lambda without replacing it.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &label_arg, &number_arg,
                                         &moment_matrix_id_arg, &starting_index_arg, &self_adjoint_arg,
                                         &projector_arg, &return_identity_arg)) {
            throw PendingPyError();
        }
        // Omitted optional arguments default to moment matrix 0, starting index 0 and both flags
        // false.
        const char32_t label = arg_char(label_arg, "label");
        const std::uint8_t number = arg_u8(number_arg, "number");
        const std::uint8_t moment_matrix_id = moment_matrix_id_arg ? arg_u8(moment_matrix_id_arg, "moment_matrix_id") : 0;
        const std::uint8_t starting_index = starting_index_arg ? arg_u8(starting_index_arg, "starting_index") : 0;
        const bool self_adjoint = self_adjoint_arg ? arg_bool(self_adjoint_arg, keywords[4]) : false;
        const bool projector = projector_arg ? arg_bool(projector_arg, "projector") : false;
        const bool return_identity = return_identity_arg ? arg_bool(return_identity_arg, "return_identity") : false;

        // Indices are 8-bit: a run that would pass 255 cannot be represented
        // and is refused before anything is created.
        if (unsigned{starting_index} + unsigned{number} > 256) {
            // The sum is formed in `unsigned`, so for example 250 + 7 = 257 is compared and
            // refused, while 250 + 6 = 256 passes with last index 255. Passing this check keeps
            // the `uint8_t` cast of `starting_index + i` below from wrapping. `number` = 0 passes
            // for any start and returns an empty list.
            raise_value_error("Cannot generate " + std::to_string(number) + " variables starting at index " +
                              std::to_string(starting_index) + ": indices above 255 cannot be represented (" +
                              "starting_index + number must not exceed 256).");
        }

        // Starts from an empty list and appends one wrapped operator per index. `Ref::checked`
        // handles a failed allocation.
        Ref list = Ref::checked(PyList_New(0));
        for (unsigned i = 0; i < number; ++i) {
            // The fourth argument is true when either `self_adjoint` or `projector` is set, so
            // `projector=True` also turns it on, as the docstring's "implies" describes.
            auto op = Operator<K>::make(label, static_cast<std::uint8_t>(starting_index + i), false,
                                        self_adjoint || projector, projector, moment_matrix_id);
            // `PyList_Append` adds its own reference to the element, so the `Ref` here can drop
            // its reference at the end of each iteration.
            Ref object = wrap(op);
            check(PyList_Append(list.get(), object.get()));
        }
        // Without `return_identity`, ownership of the list passes to the caller.
        if (!return_identity) return list.release();
        // The identity is built for the same `moment_matrix_id` as the variables. `PyTuple_Pack`
        // takes new references to both items, so both local `Ref`s can still release theirs at
        // scope exit.
        Ref identity = make_identity_monomial<K>(moment_matrix_id);
        return Ref::checked(PyTuple_Pack(2, list.get(), identity.get())).release();
    });
}

// The docstring starts with `name(signature)\n--\n\n`, the CPython layout that exposes the
// signature as `__text_signature__`. `keywords_method` adapts the three-argument function to the
// method table entry.
PyMethodDef generate_commutative_variables_method = {
    "generate_commutative_variables",
    keywords_method(&generate_variables<Commutativity::commutative>),
    METH_VARARGS | METH_KEYWORDS,
    "generate_commutative_variables(label, number, *, moment_matrix_id=0, starting_index=0, real=False, "
    "projector=False, return_identity=False)\n--\n\n"
    "Generate a list of commutative scalar variables.\n\n"
    "Returns `number` new `CommutativeOperator` instances labelled `label` (a single character), "
    "with indices `starting_index`, `starting_index + 1`, ... (default 0), all attached to the moment "
    "matrix `moment_matrix_id`.\n\n"
    "* `real`: mark the variables real-valued (their own conjugate).\n"
    "* `projector`: make projectors (`x ** 2 == x`); implies `real=True`.\n"
    "* `return_identity`: return an `(operators, identity)` tuple instead of the list; the identity "
    "monomial of that moment matrix index is useful for normalization constraints when several moment "
    "matrices are used.\n\n"
    "Raises `ValueError` when indices would pass 255."};

// Same definition for the non-commutative generator; its self-adjointness keyword is `hermitian`.
PyMethodDef generate_noncommutative_variables_method = {
    "generate_noncommutative_variables",
    keywords_method(&generate_variables<Commutativity::noncommutative>),
    METH_VARARGS | METH_KEYWORDS,
    "generate_noncommutative_variables(label, number, *, moment_matrix_id=0, starting_index=0, hermitian=False, "
    "projector=False, return_identity=False)\n--\n\n"
    "Generate a list of non-commutative operators.\n\n"
    "Returns `number` new `NonCommutativeOperator` instances labelled `label` (a single character), "
    "with indices `starting_index`, `starting_index + 1`, ... (default 0), all attached to the moment "
    "matrix (party) `moment_matrix_id`.\n\n"
    "* `hermitian`: mark the operators Hermitian (self-adjoint).\n"
    "* `projector`: make projectors (`P * P == P`); implies `hermitian=True`.\n"
    "* `return_identity`: return an `(operators, identity)` tuple instead of the list; the identity "
    "monomial of that moment matrix index is useful for normalization constraints when several moment "
    "matrices are used.\n\n"
    "Raises `ValueError` when indices would pass 255."};

}  // namespace

// Built once on first call. The object size is that of the wrapped commutative operator.
const ClassSpec& commutative_operator_spec() {
    static const ClassSpec spec{
        "kalvorin.polynomials.commutative_polynomials.CommutativeOperator",
        "A single commutative scalar variable.\n\n"
        "Commutative variables commute (`x * y` and `y * x` are the same monomial). They are the building "
        "blocks of `CommutativeMonomial`, `RealCoefficientsCommutativePolynomial` and "
        "`ComplexCoefficientsCommutativePolynomial`, and are normally created in bulk by "
        "`generate_commutative_variables`.",
        static_cast<int>(sizeof(Wrapped<CommutativeOperator>)), operator_slots<Commutativity::commutative>};
    return spec;
}

const ClassSpec& noncommutative_operator_spec() {
    static const ClassSpec spec{
        "kalvorin.polynomials.noncommutative_polynomials.NonCommutativeOperator",
        "A single non-commutative operator.\n\n"
        "Operators do not commute in general (`A * B` and `B * A` differ). They build "
        "`NonCommutativeMonomial` and the polynomials `RealCoefficientsNonCommutativePolynomial` and "
        "`ComplexCoefficientsNonCommutativePolynomial`, and are normally created in bulk by "
        "`generate_noncommutative_variables`.",
        static_cast<int>(sizeof(Wrapped<NonCommutativeOperator>)), operator_slots<Commutativity::noncommutative>};
    return spec;
}

// These accessors hand out the addresses of the two method definitions, which live in an unnamed
// namespace and are not otherwise visible.
PyMethodDef* generate_commutative_variables_def() { return &generate_commutative_variables_method; }
PyMethodDef* generate_noncommutative_variables_def() { return &generate_noncommutative_variables_method; }

}  // namespace kalvorin::py
