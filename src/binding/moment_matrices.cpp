// Python classes of moment matrices: read-only views of a symbolic matrix.
#include "moment_matrices.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "class_specs.hpp"
#include "relaxation/position_table.hpp"
#include "runtime/flat_array.hpp"
#include "runtime/gc_pause.hpp"
#include "runtime/interrupt.hpp"

namespace kalvorin::py {

namespace {

// Builds the (rows, cols, data) lists of many position maps of one matrix.
// Python ints and floats are immutable, so one object per distinct index
// (and one for the coefficient one) serves every list: exporting a large
// matrix then costs list slots, not millions of fresh objects.
template <Coefficient C>
class TripleExporter {
public:
    // Indices below the matrix size get a cached Python int on first use; rows and columns of the
    // matrix fall in that range, and any larger index is made fresh and not cached.
    explicit TripleExporter(std::size_t size) : indices_(size) {}

    // Fills three lists of length n in step, so element k of rows, cols and data together describe
    // position k; `PyList_New` leaves the slots empty, and a throw midway drops the partly filled
    // lists through their Refs.
    Ref export_triple(const PositionMatrix<C>& positions) {
        const std::size_t n = positions.size();
        Ref rows = Ref::checked(PyList_New(static_cast<Py_ssize_t>(n)));
        Ref cols = Ref::checked(PyList_New(static_cast<Py_ssize_t>(n)));
        Ref data = Ref::checked(PyList_New(static_cast<Py_ssize_t>(n)));
        const bool ones = positions.all_ones();
        for (std::size_t k = 0; k < n; ++k) {
            // Called before each position, on the one counter kept across every `export_triple`
            // call of this exporter, so a pending Ctrl-C raises from inside the loop.
            signals_();
            put(rows.get(), k, index(positions.row(k)));
            put(cols.get(), k, index(positions.col(k)));
            // When every coefficient is one, each data slot gets another reference to the single
            // cached one and no coefficient is converted; e.g. 10,000 positions share one object.
            put(data.get(), k, ones ? one() : to_python(positions.coefficient(k)).release());
        }
        // `PyTuple_Pack` takes its own references, so the three Refs can drop theirs on return.
        return Ref::checked(PyTuple_Pack(3, rows.get(), cols.get(), data.get()));
    }

private:
    // `PyList_SetItem` steals the reference even when it fails, so callers pass a new reference
    // and never release it themselves.
    static void put(PyObject* list, std::size_t k, PyObject* stolen) {
        check(PyList_SetItem(list, static_cast<Py_ssize_t>(k), stolen));
    }

    // New references.
    PyObject* index(std::size_t i) {
        // Indices at or past the cache size, e.g. 7 with a size of 5, get a fresh object each
        // time, so the vector never grows.
        if (i >= indices_.size()) return to_python_size(i).release();
        // Lazily filled: a row index that appears in 100 positions is converted once, then handed
        // out 100 times.
        if (!indices_[i]) indices_[i] = to_python_size(i);
        // The clone adds a reference, so the cache keeps its own while the list steals the
        // returned one.
        return indices_[i].clone().release();
    }
    PyObject* one() {
        // Built from 1.0 through C, so the same code serves real and complex coefficients.
        if (!one_) one_ = to_python(C{1.0});
        return one_.clone().release();
    }

    // Empty Refs until first use; they live as long as the exporter and are dropped with it.
    std::vector<Ref> indices_;
    Ref one_;
    // Shared by every list of the export, so that Ctrl-C answers within a
    // few thousand positions however the positions are spread.
    SignalCheck signals_;
};

template <class Matrix>
using MonomialOf = typename Matrix::monomial_type;

// The reference stays valid only while `self` keeps its shared matrix alive.
template <class Matrix>
const Matrix& self_matrix(PyObject* self) {
    return *value_of<SharedMatrix<Matrix>>(self).matrix;
}

// Getter of the read-only `size` property; the closure argument is unused.
template <class Matrix>
PyObject* matrix_size(PyObject* self, void*) {
    return guard([&] { return to_python_size(self_matrix<Matrix>(self).size()).release(); });
}

// A readable summary, since the matrix has no text form of its own:
// <RealValuedNonCommutativeMomentMatrix 5 x 5, 13 canonical monomials>.
template <class Matrix>
PyObject* matrix_repr(PyObject* self) {
    return guard([&] {
        const Matrix& matrix = self_matrix<Matrix>(self);
        // Read from the object's own type, so an instance of a subclass shows the subclass's name.
        Ref name = Ref::checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "__qualname__"));
        const std::string size = std::to_string(matrix.size());
        const std::size_t count = matrix.entry_count();
        // The size appears twice because the matrix is square; a count of 1 selects the singular,
        // any other count the plural.
        return Ref::checked(PyUnicode_FromFormat("<%U %s x %s, %zu canonical monomial%s>", name.get(), size.c_str(),
                                                 size.c_str(), count, count == 1 ? "" : "s"))
            .release();
    });
}

template <class Matrix>
PyObject* matrix_getitem(PyObject* self, PyObject* key) {
    return guard([&] {
        const Matrix& matrix = self_matrix<Matrix>(self);
        // The key is converted to the matrix's monomial kind before lookup, so anything the
        // conversion accepts can index the matrix.
        auto monomial = coerce_monomial<Matrix::kind>(key);
        // A null result means the monomial has no recorded positions, which becomes the `KeyError`
        // below.
        const auto* positions = positions_of(matrix, monomial);
        if (positions == nullptr) raise_key_error("Couldn't find monomial " + monomial.text() + " in the moment matrix.");
        // A fresh exporter per lookup: its index cache is sized to this matrix and shared only by
        // this one triple.
        TripleExporter<typename Matrix::coefficient_type> exporter(matrix.size());
        return exporter.export_triple(*positions).release();
    });
}

// True exactly when indexing with the item would succeed; raises nothing.
template <class Matrix>
int matrix_contains(PyObject* self, PyObject* key) {
    return guard([&]() -> int {
        // Unlike indexing, a key that cannot be converted yields an empty result here, so `in`
        // answers False instead of raising.
        auto monomial = try_coerce_monomial<Matrix::kind>(key);
        if (!monomial) return 0;
        return positions_of(self_matrix<Matrix>(self), *monomial) != nullptr ? 1 : 0;
    });
}

template <class Matrix>
PyObject* matrix_get_canonical(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const char* keywords[] = {"monomial", nullptr};
        PyObject* argument = nullptr;
        // The one positional-or-keyword argument; the name after the colon labels parse errors.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:get_canonical", const_cast<char**>(keywords), &argument)) {
            throw PendingPyError();
        }
        // No conversion here: only an instance of this matrix's monomial class is accepted,
        // anything else is a `TypeError`.
        const auto* monomial = unwrap<MonomialOf<Matrix>>(argument);
        if (monomial == nullptr) {
            raise_type_error(std::string("argument 'monomial': expected ") + monomial_class_name(Matrix::kind));
        }
        auto found = self_matrix<Matrix>(self).get_canonical(*monomial);
        // The lookup's own error text becomes the `KeyError` message.
        if (!found) raise_key_error(found.error());
        // The found monomial is moved into its Python wrapper, as it is not used again.
        Ref canonical = wrap(std::move(found->monomial));
        Ref through_adjoint = boolean(found->through_adjoint);
        Ref is_real = boolean(found->is_real);
        return Ref::checked(PyTuple_Pack(3, canonical.get(), through_adjoint.get(), is_real.get())).release();
    });
}

template <class Matrix>
PyObject* matrix_as_row_col_data_format(PyObject* self, PyObject*) {
    return guard([&] {
        const Matrix& matrix = self_matrix<Matrix>(self);
        // Held for the whole loop, which creates many lists and tuples.
        GcPause pause;
        // One exporter for all entries, so the index ints are shared across every monomial's
        // lists, not just within one triple.
        TripleExporter<typename Matrix::coefficient_type> exporter(matrix.size());
        Ref dict = Ref::checked(PyDict_New());
        for (std::size_t k = 0; k < matrix.entry_count(); ++k) {
            const auto& entry = matrix.entry(k);
            Ref key = wrap(MonomialOf<Matrix>(matrix.key(k)));
            Ref positions = exporter.export_triple(entry.positions);
            // Entries without adjoint positions, the real moments, get None in the pair's second
            // place.
            Ref adjoint = entry.adjoint_positions ? exporter.export_triple(*entry.adjoint_positions) : none();
            Ref value = Ref::checked(PyTuple_Pack(2, positions.get(), adjoint.get()));
            check(PyDict_SetItem(dict.get(), key.get(), value.get()));
        }
        return dict.release();
    });
}

// The whole position table as flat typed arrays, for solvers that assemble
// sparse data in bulk: one entry per recorded position, in the order of
// as_row_col_data_format flattened (see write_position_table).
template <class Matrix>
PyObject* matrix_position_table(PyObject* self, PyObject*) {
    return guard([&] {
        const Matrix& matrix = self_matrix<Matrix>(self);
        // The length is known before filling, so all six arrays are allocated while the lock is
        // still held.
        const std::size_t length = position_table_length(matrix);
        auto rows = new_flat_array<std::uint32_t>(length);
        auto cols = new_flat_array<std::uint32_t>(length);
        auto moments = new_flat_array<std::uint32_t>(length);
        auto adjoint = new_flat_array<std::uint8_t>(length);
        auto real = new_flat_array<double>(length);
        auto imag = new_flat_array<double>(length);
        {
            // The matrix is immutable and the arrays are not yet shared, so
            // other threads may run meanwhile.
            InterruptWatch watch(InterruptWatch::Lock::released);
            {
                LockRelease unlocked;
                // Runs with the lock released; it touches only the immutable matrix and the raw
                // array storage, never Python objects.
                write_position_table(matrix, {rows.data, cols.data, moments.data, adjoint.data, real.data, imag.data});
            }
            // After the inner block has taken the lock back, so an interrupt seen during the fill
            // raises as a Python exception with the lock held.
            watch.raise_if_stopped();
        }

        // One element per canonical monomial: slot k of 'monomials' is the monomial whose index k
        // appears in the 'moments' array.
        const std::size_t count = matrix.entry_count();
        auto real_moments = new_flat_array<std::uint8_t>(count);
        Ref monomials = Ref::checked(PyList_New(static_cast<Py_ssize_t>(count)));
        {
            GcPause pause;
            SignalCheck signals;
            for (std::size_t k = 0; k < count; ++k) {
                signals();
                // Stored as 1 or 0 to match the array's bool format.
                real_moments.data[k] = matrix.entry(k).is_real() ? 1 : 0;
                check(PyList_SetItem(monomials.get(), static_cast<Py_ssize_t>(k),
                                     wrap(MonomialOf<Matrix>(matrix.key(k))).release()));
            }
        }

        // `PyDict_SetItemString` adds its own reference, so the local Refs still release theirs
        // when the function returns.
        Ref table = Ref::checked(PyDict_New());
        auto put = [&](const char* name, const Ref& value) {
            check(PyDict_SetItemString(table.get(), name, value.get()));
        };
        put("monomials", monomials);
        put("real_moments", real_moments.object);
        put("rows", rows.object);
        put("cols", cols.object);
        put("moments", moments.object);
        put("adjoint", adjoint.object);
        put("real", real.object);
        put("imag", imag.object);
        return table.release();
    });
}

// The slots of canonical monomials in this matrix's key order: those of
// another matrix of the class (all its keys, in its key order), or those
// of a sequence of monomials.
template <class Matrix>
PyObject* matrix_key_indices(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const char* keywords[] = {"monomials", nullptr};
        PyObject* argument = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:key_indices", const_cast<char**>(keywords), &argument)) {
            throw PendingPyError();
        }
        const Matrix& matrix = self_matrix<Matrix>(self);
        std::vector<std::uint32_t> slots;
        // A matrix of the same class takes the fast path: every key of `other`, in its order,
        // looked up here in one call.
        if (const auto* other = unwrap<SharedMatrix<Matrix>>(argument)) {
            auto found = key_slots(matrix, *other->matrix);
            // Fails as a whole with the lookup's message if any of the other matrix's keys is
            // missing here.
            if (!found) raise_key_error(found.error());
            slots = std::move(*found);
        } else {
            Ref fast = Ref::checked(PySequence_Fast(
                argument, "argument 'monomials': expected a moment matrix of the same class or a sequence of monomials"));
            // A tuple: the conversions below can run user code, which must not
            // change the sequence under the walk.
            Ref sequence = Ref::checked(PySequence_Tuple(fast.get()));
            // The size of the private tuple copy, which cannot change during the loop.
            const Py_ssize_t n = PyTuple_Size(sequence.get());
            slots.resize(static_cast<std::size_t>(n));
            for (Py_ssize_t k = 0; k < n; ++k) {
                PyObject* element = PyTuple_GetItem(sequence.get(), k);  // borrowed; the tuple keeps it
                // A null item means an exception is already set, which `PendingPyError` hands back
                // to Python.
                if (element == nullptr) throw PendingPyError();
                auto monomial = coerce_monomial<Matrix::kind>(element);
                auto slot = matrix.find(monomial);
                // Stops at the first missing monomial; e.g. for [x, y] with x at key 2 and y
                // absent, the `KeyError` names y and no array is returned.
                if (!slot) raise_key_error(monomial.text() + " is not a canonical monomial of the moment matrix.");
                // Narrowed to the uint32 element type of the array; e.g. [x, y] with x at key 2
                // and y at key 0 gives [2, 0].
                slots[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(*slot);
            }
        }
        // Copied into a read-only flat array only after every lookup has succeeded.
        auto out = new_flat_array<std::uint32_t>(slots.size());
        std::copy(slots.begin(), slots.end(), out.data);
        return out.object.release();
    });
}

// One set of tables per matrix class; static inline arrays keep a fixed address for the type built
// from `slots`.
template <class Matrix>
struct MatrixMembers {
    static inline PyMethodDef methods[] = {
        {"get_canonical",
         keywords_method(&matrix_get_canonical<Matrix>),
         METH_VARARGS | METH_KEYWORDS,
         "get_canonical($self, monomial)\n--\n\nThe canonical monomial standing for `monomial`'s moment: a tuple "
         "(canonical monomial, found through the adjoint, is real). Raises `KeyError` when neither the monomial nor "
         "its adjoint is canonical."},
        {"as_row_col_data_format", matrix_as_row_col_data_format<Matrix>, METH_NOARGS,
         "as_row_col_data_format($self)\n--\n\nA dict from each canonical monomial (ascending) to a pair: the "
         "(rows, cols, data) lists of the positions of its moment, and those of its adjoint's moment or None for a "
         "real moment."},
        {"position_table", matrix_position_table<Matrix>, METH_NOARGS,
         "position_table($self)\n--\n\nThe whole position table as flat typed arrays, one entry per recorded "
         "position in the order of `as_row_col_data_format()` flattened (canonical monomials ascending; for each, "
         "its positions, then its adjoint's, both by row and column). A dict of read-only flat arrays, read through "
         "the buffer protocol without copying (`memoryview(a)`, `numpy.frombuffer(a, dtype)`; `a.format`, "
         "`a.tolist()`): 'rows', 'cols' (uint32, format 'I'); 'moments' (uint32, the index "
         "of the canonical monomial in 'monomials'); 'adjoint' (bool, format '?': the entry holds the moment of the "
         "monomial's adjoint, the complex conjugate of its moment); 'real', 'imag' (double, format 'd': the "
         "coefficient). Beside them 'monomials', the list of canonical monomials, and 'real_moments' (bool, one per "
         "canonical monomial: its moment is real)."},
        {"key_indices",
         keywords_method(&matrix_key_indices<Matrix>),
         METH_VARARGS | METH_KEYWORDS,
         "key_indices($self, monomials)\n--\n\nThe index of canonical monomials in this matrix's key order (the "
         "'moments' numbering of `position_table()`), as a read-only uint32 flat array: `monomials` is a moment "
         "matrix of the same class (all its canonical monomials, in its own order: how a localising matrix's moments "
         "are numbered by its moment matrix) or a sequence of monomials. Raises `KeyError` for the first that is not "
         "a canonical monomial here."},
        {nullptr, nullptr, 0, nullptr}};
    // No setter, so `size` can be read but not assigned.
    static inline PyGetSetDef getset[] = {{"size", matrix_size<Matrix>, nullptr, nullptr, nullptr},
                                          {nullptr, nullptr, nullptr, nullptr, nullptr}};
    // The dealloc slot frees the wrapped shared matrix; subscript and contains give `m[monomial]`
    // and `monomial in m`.
    static inline PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&wrapped_dealloc<SharedMatrix<Matrix>>)},
        {Py_tp_repr, reinterpret_cast<void*>(&matrix_repr<Matrix>)},
        {Py_mp_subscript, reinterpret_cast<void*>(&matrix_getitem<Matrix>)},
        {Py_sq_contains, reinterpret_cast<void*>(&matrix_contains<Matrix>)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr}};
};

template <class Matrix>
ClassSpec matrix_spec(const char* name) {
    // The instance size covers the wrapper around the shared matrix; the class gets an empty
    // docstring.
    return ClassSpec{name, "", static_cast<int>(sizeof(Wrapped<SharedMatrix<Matrix>>)), MatrixMembers<Matrix>::slots};
}

}  // namespace

const ClassSpec& moment_matrix_spec(ClassId id) {
    // Function-local statics: each spec is built once, on the first call, and lives for the
    // process.
    static const ClassSpec real_commutative =
        matrix_spec<RealCommutativeMomentMatrix>("kalvorin.relaxations.RealValuedCommutativeMomentMatrix");
    static const ClassSpec complex_commutative =
        matrix_spec<ComplexCommutativeMomentMatrix>("kalvorin.relaxations.ComplexValuedCommutativeMomentMatrix");
    static const ClassSpec real_noncommutative =
        matrix_spec<RealNonCommutativeMomentMatrix>("kalvorin.relaxations.RealValuedNonCommutativeMomentMatrix");
    static const ClassSpec complex_noncommutative = matrix_spec<ComplexNonCommutativeMomentMatrix>(
        "kalvorin.relaxations.ComplexValuedNonCommutativeMomentMatrix");
    switch (id) {
        case ClassId::RealValuedCommutativeMomentMatrix: return real_commutative;
        case ClassId::ComplexValuedCommutativeMomentMatrix: return complex_commutative;
        case ClassId::RealValuedNonCommutativeMomentMatrix: return real_noncommutative;
        // `class_spec` routes only the four moment-matrix ids here, so the default reaches only
        // the complex non-commutative one.
        default: return complex_noncommutative;
    }
}

}  // namespace kalvorin::py
