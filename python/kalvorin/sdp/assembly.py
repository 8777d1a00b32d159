"""Conic assembly: a relaxation as a real conic program over its moments.

Matrices built by the engine arrive as position tables (flat typed arrays,
one entry per recorded position, see `position_table` on the moment matrix
classes) and are turned into sparse data with vectorised numpy. Anything
else that looks like a relaxation (an object with the same getters, whose
matrices only offer `as_row_col_data_format`) goes through a checked path
that reads the sparse triples and tests everything the engine guarantees.

Complex-valued relaxations whose data are all real (every matrix
coefficient, every constraint and the objective) are assembled as the real
ones: see `ConicProblem.real_data`.
"""

from __future__ import annotations

import bisect
import math
from collections.abc import Sequence
from dataclasses import dataclass, field, replace
from typing import Any, Callable, Dict, List, Optional

from kalvorin.sdp._common import UnsupportedRelaxationError, _numpy, _sparse

# Relative tolerance of the Hermitian test of matrix data: the engine builds
# exact mirror images, so anything beyond rounding means malformed input.
_HERMITIAN_TOL = 1e-12


# Moment variables


def _key(monomial):
    """A dictionary key that tells canonical monomials apart.

    Monomial objects cannot serve as keys here: `==` between them builds a
    constraint object, which is always true, so a dict would merge any two
    monomials whose 32-bit hashes collide. The text does not show the moment
    matrix index and hides operator flags, hence the index and the hash next
    to it."""
    return (int(monomial.moment_matrix_id), str(monomial), hash(monomial))


@dataclass(frozen=True)
class _Moment:
    index: int  # moment matrix index
    monomial: Any  # canonical monomial object
    re: int  # column of the real part (of the value, for a real moment)
    im: Optional[int]  # column of the imaginary part, None when the program has none

    @property
    def is_real(self):
        """The program holds the moment as one real number (a real moment, or
        any moment of a program assembled with real data)."""
        return self.im is None


class _KeySet:
    """The canonical monomials of one moment matrix index, in key order.
    Their global moment ids are `offset` + slot."""

    def __init__(self, index, monomials, real, matrix, offset):
        self.index = index
        self.monomials = monomials
        self.real = real  # bool array: the relaxation treats the moment as real
        self.matrix = matrix  # the engine's moment matrix (exact lookups), or None
        self.offset = offset
        self._lookup = None

    def __len__(self):
        return len(self.monomials)

    def slots(self, np, monomials):
        """The slot of each monomial in key order, -1 where it is not a key."""
        if self.matrix is not None:
            try:
                return _flat(np, self.matrix.key_indices(monomials)).astype(np.int64)
            except (KeyError, TypeError):
                return np.asarray([self._native_slot(m) for m in monomials], dtype=np.int64)
        if self._lookup is None:
            self._lookup = {_key(m): k for k, m in enumerate(self.monomials)}
        return np.asarray([self._lookup.get(_key(m), -1) for m in monomials], dtype=np.int64)

    def _native_slot(self, monomial):
        try:
            return self.matrix.key_indices([monomial]).tolist()[0]
        except (KeyError, TypeError):
            return -1


class _Variables:
    """The columns of the program.

    Every canonical moment has a global id: the moment matrices in ascending
    index, each in its key order. A real moment has one column, a non-real
    one two adjacent columns (real part, imaginary part), unless the program
    is assembled with real data, where every moment has one column. The
    arrays `re`, `im` (-1 for none) and `real` are indexed by global id;
    lookups by monomial go through the engine's key index (or, for matrices
    that do not come from the engine, a dictionary built on first use)."""

    def __init__(self):
        self.keysets: Dict[int, _KeySet] = {}
        self.total = 0
        self.count = 0
        self.re = None
        self.im = None
        self.real = None
        self.identity = False  # one column per moment, column = global id
        self._moments = None

    def add(self, index, monomials, real, matrix):
        keyset = _KeySet(index, monomials, real, matrix, self.total)
        self.keysets[index] = keyset
        self.total += len(monomials)
        return keyset

    def assign(self, np, real_data):
        sets = list(self.keysets.values())
        self.real = np.concatenate([k.real for k in sets]) if sets else np.zeros(0, dtype=bool)
        two = np.zeros(self.total, dtype=bool) if real_data else ~self.real
        width = 1 + two.astype(np.int64)
        self.re = np.zeros(self.total, dtype=np.int64)
        if self.total:
            np.cumsum(width[:-1], out=self.re[1:])
        self.im = np.where(two, self.re + 1, -1)
        self.count = int(width.sum())
        self.identity = self.count == self.total

    def locate(self, np, monomials):
        """Global ids of canonical monomials, -1 for one that is not canonical."""
        out = np.full(len(monomials), -1, dtype=np.int64)
        groups: Dict[Any, List[int]] = {}
        for position, monomial in enumerate(monomials):
            groups.setdefault(getattr(monomial, "moment_matrix_id", None), []).append(position)
        for index, positions in groups.items():
            keyset = self.keysets.get(index)
            if keyset is None:
                continue
            slots = keyset.slots(np, [monomials[p] for p in positions])
            out[positions] = np.where(slots >= 0, slots + keyset.offset, -1)
        return out

    def _moment(self, keyset, k, re, im):
        return _Moment(keyset.index, keyset.monomials[k], re, None if im < 0 else im)

    @property
    def moments(self) -> List[_Moment]:
        """One `_Moment` per canonical moment, in global id order (built on
        first use: a program with a million moments needs the arrays only)."""
        if self._moments is None:
            re, im = self.re.tolist(), self.im.tolist()
            self._moments = [
                self._moment(keyset, k, re[keyset.offset + k], im[keyset.offset + k])
                for keyset in self.keysets.values()
                for k in range(len(keyset))
            ]
        return self._moments

    def get(self, monomial):
        """The `_Moment` of a canonical monomial, or None."""
        (moment_id,) = self.locate(_numpy(), [monomial]).tolist()
        if moment_id < 0:
            return None
        keyset = self.keysets[monomial.moment_matrix_id]
        return self._moment(keyset, moment_id - keyset.offset, int(self.re[moment_id]), int(self.im[moment_id]))


# Assembled program


@dataclass
class PsdBlock:
    """One semidefinite constraint: sum_j x_j F_j is positive semidefinite,
    with F_j real symmetric of order `size`, given by the COO arrays
    (`rows`, `cols`, `columns`, `values`) over both triangles (duplicates
    add up). `embedded` says that the block is the real embedding of a
    Hermitian matrix of half the order. The arrays may be read-only."""

    label: str
    size: int
    rows: Any
    cols: Any
    columns: Any
    values: Any
    embedded: bool

    def matrix(self, x):
        """The numeric matrix at the variable values `x` (dense)."""
        np = _numpy()
        out = np.zeros((self.size, self.size))
        np.add.at(out, (self.rows, self.cols), self.values * np.asarray(x, dtype=float)[self.columns])
        return out


@dataclass
class _Matrix:
    """A matrix of the relaxation as a complex-linear function of the
    variables, before any embedding: entry (rows, cols) += values * x[columns].
    `values` is a float array when every value is real, else complex."""

    kind: str  # "moment", "inequality" or "equality"
    index: int
    position: int
    size: int
    rows: Any
    cols: Any
    columns: Any
    values: Any

    def evaluate(self, x):
        np = _numpy()
        out = np.zeros((self.size, self.size), dtype=complex)
        np.add.at(out, (self.rows, self.cols), self.values * np.asarray(x, dtype=float)[self.columns])
        return out


class _Labels(Sequence):
    """Row labels, made on demand: a problem can have hundreds of thousands
    of rows, of which a message needs one or two."""

    def __init__(self):
        self._ends: List[int] = []
        self._parts: List[Callable[[int], str]] = []

    def extend(self, count, make):
        if count:
            self._ends.append(len(self) + count)
            self._parts.append(make)

    def append(self, label):
        self.extend(1, lambda _: label)

    def __len__(self):
        return self._ends[-1] if self._ends else 0

    def __getitem__(self, item):
        if isinstance(item, slice):
            return [self[i] for i in range(*item.indices(len(self)))]
        i = int(item)
        if i < 0:
            i += len(self)
        if not 0 <= i < len(self):
            raise IndexError("label index out of range")
        part = bisect.bisect_right(self._ends, i)
        start = self._ends[part - 1] if part else 0
        return self._parts[part](i - start)

    def __eq__(self, other):
        return isinstance(other, Sequence) and list(self) == list(other)

    def __repr__(self):
        return f"_Labels({list(self)!r})"


@dataclass
class ConicProblem:
    """A relaxation as a real conic program over the moment variables `x`:

    minimise ``c @ x`` subject to ``A_eq @ x == b_eq``, ``A_ineq @ x >= b_ineq``
    and every block of `psd` positive semidefinite.

    For ``sense="maximize"`` `c` is the negated objective; `objective_sign`
    (+1 or -1) turns ``c @ x`` back into the user's objective value.
    `infeasible` names a constraint that no point can satisfy (a constraint
    whose moments all cancelled but whose right-hand side does not), or is
    None. `eq_labels` and `ineq_labels` name the rows (sequences of text).

    `is_real` says whether the relaxation is real-valued. `real_data` says
    whether every moment has a single column: always for a real-valued
    relaxation, and for a complex-valued one whose data are all real (every
    matrix coefficient, every constraint with its right-hand side, and the
    objective). Such a problem keeps its optimum when every moment is
    replaced by its real part (conjugating all moments maps solutions to
    solutions, and the average of the two is real), so it is solved with
    real symmetric blocks of the matrices' own order instead of real
    embeddings of twice the order, and the imaginary parts of its non-real
    moments are zero in every solution it reports (they stay complex
    numbers, so results keep their types)."""

    c: Any
    A_eq: Any
    b_eq: Any
    A_ineq: Any
    b_ineq: Any
    psd: List[PsdBlock]
    objective_sign: int
    is_real: bool
    infeasible: Optional[str] = None
    eq_labels: Sequence = field(default_factory=list)
    ineq_labels: Sequence = field(default_factory=list)
    real_data: bool = False
    _variables: Any = None
    _matrices: List[_Matrix] = field(default_factory=list)
    # The relaxation's moment matrices, read once per program.
    _moment_matrices: Any = None

    @property
    def num_variables(self):
        return self._variables.count

    @property
    def moments(self):
        """(canonical monomial, column of the real part, column of the
        imaginary part or None), in variable order."""
        return [(m.monomial, m.re, m.im) for m in self._variables.moments]


def _relaxation_attr(relaxation, name):
    try:
        return getattr(relaxation, name)
    except AttributeError:
        raise TypeError(
            f"expected a relaxation returned by kalvorin.get_relaxation, got {type(relaxation).__name__} "
            f"(it has no '{name}')"
        ) from None


def _label_of(kind, index, position):
    if kind == "moment":
        return f"moment matrix {index}"
    which = "equalities" if kind == "equality" else "inequalities"
    return f"localising matrix {position} of the operator {which} at index {index}"


def _label(matrix):
    return _label_of(matrix.kind, matrix.index, matrix.position)


def _check_sense(sense):
    if sense not in ("minimize", "maximize"):
        raise ValueError(f"sense must be 'minimize' or 'maximize', not {sense!r}")


# Reading matrices


@dataclass
class _Table:
    """A matrix's position table over global moment ids, before columns are
    assigned. `trusted` marks tables built by the engine, whose positions
    lie within the matrix and whose off-diagonal entries mirror each other
    with conjugate coefficients."""

    kind: str
    index: int
    position: int
    size: int
    rows: Any
    cols: Any
    ids: Any
    adjoint: Any
    real: Any
    imag: Any
    trusted: bool

    def __post_init__(self):
        # Whether any coefficient is complex, asked several times.
        self.complex = bool(self.imag.size) and bool(self.imag.any())

    @property
    def label(self):
        return _label_of(self.kind, self.index, self.position)


def _native(matrix):
    return hasattr(matrix, "position_table") and hasattr(matrix, "key_indices")


def _flat(np, array):
    """A numpy view of one of the engine's flat arrays (no copy)."""
    return np.frombuffer(array, dtype={"I": np.uint32, "?": np.bool_, "d": np.float64}[array.format])


def _arrays(np, table):
    return (
        _flat(np, table["rows"]).astype(np.int64),
        _flat(np, table["cols"]).astype(np.int64),
        _flat(np, table["moments"]).astype(np.int64),
        _flat(np, table["adjoint"]),
        _flat(np, table["real"]),
        _flat(np, table["imag"]),
    )


def _read_native_moment_matrix(np, variables, matrix, index, size):
    table = matrix.position_table()
    keyset = variables.add(index, table["monomials"], _flat(np, table["real_moments"]), matrix)
    rows, cols, slots, adjoint, real, imag = _arrays(np, table)
    slots += keyset.offset
    return _Table("moment", index, 0, size, rows, cols, slots, adjoint, real, imag, True)


def _read_native_localising(np, keyset, matrix, kind, index, position, size):
    label = _label_of(kind, index, position)
    table = matrix.position_table()
    monomials = table["monomials"]
    try:
        slots = _flat(np, keyset.matrix.key_indices(matrix)).astype(np.int64)
    except KeyError:
        slots = keyset.slots(np, monomials)
        missing = monomials[int(np.flatnonzero(slots < 0)[0])]
        raise UnsupportedRelaxationError(
            f"{label} uses the monomial {missing}, which is not a canonical monomial of the moment matrix at "
            f"index {index}"
        ) from None
    wrong = _flat(np, table["real_moments"]) & ~keyset.real[slots]
    if wrong.any():
        raise UnsupportedRelaxationError(
            f"{label} treats the moment of {monomials[int(np.flatnonzero(wrong)[0])]} as real, but the moment "
            f"matrix at index {index} does not"
        )
    rows, cols, local, adjoint, real, imag = _arrays(np, table)
    ids = slots[local] + keyset.offset if len(local) else local
    return _Table(kind, index, position, size, rows, cols, ids, adjoint, real, imag, True)


def _read_triples(np, variables, data, kind, index, position, size):
    """The checked path: a matrix given by its `as_row_col_data_format()`."""
    label = _label_of(kind, index, position)
    keyset = variables.keysets.get(index) if kind != "moment" else None
    monomials, real_moments = [], []
    rows, cols, slots, adjoint, values = [], [], [], [], []
    seen = set()
    for slot, (monomial, (own, conjugate)) in enumerate(data.items()):
        if kind == "moment":
            key = _key(monomial)
            if key[0] != index:
                raise UnsupportedRelaxationError(
                    f"the moment matrix at index {index} has the canonical monomial {monomial} "
                    f"of moment matrix index {key[0]}"
                )
            if key in seen:
                raise UnsupportedRelaxationError(
                    f"two canonical monomials of the moment matrix at index {index} cannot be told "
                    f"apart (both print as {key[1]} and hash alike)"
                )
            seen.add(key)
            monomials.append(monomial)
            real_moments.append(conjugate is None)
        else:
            (slot,) = keyset.slots(np, [monomial]).tolist()
            if slot < 0:
                raise UnsupportedRelaxationError(
                    f"{label} uses the monomial {monomial}, which is not a canonical monomial of the "
                    f"moment matrix at index {index}"
                )
            if conjugate is None and not keyset.real[slot]:
                raise UnsupportedRelaxationError(
                    f"{label} treats the moment of {monomial} as real, but the moment matrix at index "
                    f"{index} does not"
                )
        for flag, triple in ((False, own), (True, conjugate)):
            if triple is None:
                continue
            r, c, d = triple
            if not (len(r) == len(c) == len(d)):
                raise UnsupportedRelaxationError(f"{label}: rows, cols and data of unequal length")
            rows.extend(r)
            cols.extend(c)
            slots.extend([slot] * len(r))
            adjoint.extend([flag] * len(r))
            values.extend(complex(v) for v in d)
    if kind == "moment":
        keyset = variables.add(index, monomials, np.asarray(real_moments, dtype=bool), None)
    rows = np.asarray(rows, dtype=np.int64)
    cols = np.asarray(cols, dtype=np.int64)
    if rows.size and (rows.min() < 0 or cols.min() < 0 or max(rows.max(), cols.max()) >= size):
        raise UnsupportedRelaxationError(f"{label} has a position outside its size {size}")
    values = np.asarray(values, dtype=complex)
    ids = np.asarray(slots, dtype=np.int64) + keyset.offset
    return _Table(
        kind, index, position, size, rows, cols, ids, np.asarray(adjoint, dtype=bool), values.real.copy(),
        values.imag.copy(), False,
    )


def _expand(np, table, variables):
    """The table as a `_Matrix` over the columns: a moment y = a + ib puts
    c (a + ib) at its own positions and c (a - ib) at its adjoint's; a real
    moment (or any moment, with real data) puts c y at both."""
    coefficients = table.real + 1j * table.imag if table.complex else table.real
    if variables.identity:
        split = None
        re_col = table.ids
    else:
        re_col = variables.re[table.ids]
        im_col = variables.im[table.ids]
        split = im_col >= 0
        if not split.any():
            split = None
    if split is None:
        rows, cols, columns, values = table.rows, table.cols, re_col, coefficients
    else:
        factor = np.where(table.adjoint[split], -1j, 1j)
        rows = np.concatenate([table.rows, table.rows[split]])
        cols = np.concatenate([table.cols, table.cols[split]])
        columns = np.concatenate([re_col, im_col[split]])
        values = np.concatenate([coefficients.astype(complex), factor * coefficients[split]])
    return _Matrix(table.kind, table.index, table.position, table.size, rows, cols, columns, values)


def _complex_form(np, rows, cols, ids, adjoint, coefficients, moment_real):
    """Entries over the columns of the full complex program (2 id: real
    part, 2 id + 1: imaginary part of a non-real moment), whatever the
    program finally holds: whether a matrix is Hermitian is a question about
    complex moments."""
    split = ~moment_real[ids]
    columns = 2 * ids
    if not split.any():
        return rows, cols, columns, coefficients.astype(complex)
    factor = np.where(adjoint[split], -1j, 1j)
    return (
        np.concatenate([rows, rows[split]]),
        np.concatenate([cols, cols[split]]),
        np.concatenate([columns, columns[split] + 1]),
        np.concatenate([coefficients.astype(complex), factor * coefficients[split]]),
    )


def _not_hermitian(table, relaxation):
    return UnsupportedRelaxationError(
        f"{table.label}{_constraint_polynomial(relaxation, table)} is not Hermitian, so it cannot be constrained "
        "to be positive semidefinite or read as a symmetric set of equations"
    )


def _check_hermitian(np, sp, relaxation, table, moment_real):
    """Refuses a matrix that is not Hermitian for all complex moments. The
    engine writes mirrored entries with conjugate coefficients, so for its
    matrices the diagonal decides: per diagonal entry and column the
    imaginary parts must cancel (they do not for the localising matrix of a
    constraint polynomial that is not Hermitian). Other matrices are
    compared with their conjugate transpose entry by entry."""
    coefficients = table.real + 1j * table.imag
    rows, cols, ids, adjoint = table.rows, table.cols, table.ids, table.adjoint
    if table.trusted:
        diagonal = rows == cols
        if not diagonal.any():
            return
        rows, cols, ids, adjoint, coefficients = (
            rows[diagonal], cols[diagonal], ids[diagonal], adjoint[diagonal], coefficients[diagonal]
        )
    if coefficients.size == 0:
        return
    rows, cols, columns, values = _complex_form(np, rows, cols, ids, adjoint, coefficients, moment_real)
    n = table.size
    nvars = 2 * len(moment_real)
    if table.trusted:
        flat = rows * nvars + columns
        _, group = np.unique(flat, return_inverse=True)
        worst = np.abs(np.bincount(group.ravel(), weights=values.imag)).max()
    else:
        flat = np.concatenate([rows * n + cols, cols * n + rows])
        vals = np.concatenate([values, -np.conj(values)])
        diff = sp.csr_matrix((vals, (flat, np.concatenate([columns, columns]))), shape=(n * n, nvars))
        worst = np.abs(diff.data).max() if diff.nnz else 0.0
    if float(worst) > _HERMITIAN_TOL * max(1.0, float(np.abs(values).max())):
        raise _not_hermitian(table, relaxation)


def _psd_block(np, matrix):
    values = matrix.values
    n = matrix.size
    if values.dtype.kind != "c" or not np.any(values.imag):
        real = values.real if values.dtype.kind == "c" else values
        rows, cols, columns = matrix.rows, matrix.cols, matrix.columns
        if np.count_nonzero(real) != real.size:
            keep = real != 0
            rows, cols, columns, real = rows[keep], cols[keep], columns[keep], real[keep]
        return PsdBlock(_label(matrix), n, rows, cols, columns, real, False)
    # [[Re M, -Im M], [Im M, Re M]]: each entry's real part on the two
    # diagonal blocks, its imaginary part on the two others.
    r, c, k = matrix.rows, matrix.cols, matrix.columns
    parts = []
    for part in (values.real, values.imag):
        nonzero = part != 0
        if np.count_nonzero(nonzero) == part.size:
            parts.append((r, c, k, part))
        else:
            parts.append((r[nonzero], c[nonzero], k[nonzero], part[nonzero]))
    (r1, c1, k1, v1), (r2, c2, k2, v2) = parts
    return PsdBlock(
        _label(matrix),
        2 * n,
        np.concatenate([r1, r1 + n, r2 + n, r2]),
        np.concatenate([c1, c1 + n, c2, c2 + n]),
        np.concatenate([k1, k1, k2, k2]),
        np.concatenate([v1, v1, v2, -v2]),
        True,
    )


# Linear rows


def _built_by_the_engine(relaxation):
    from kalvorin import relaxations

    return isinstance(
        relaxation,
        (
            relaxations.RealValuedCommutativeSdpRelaxation,
            relaxations.ComplexValuedCommutativeSdpRelaxation,
            relaxations.RealValuedNonCommutativeSdpRelaxation,
            relaxations.ComplexValuedNonCommutativeSdpRelaxation,
        ),
    )


def _split(relaxation, polynomial, what):
    try:
        return relaxation.split_into_real_and_imaginary_parts(polynomial)
    except (ValueError, KeyError) as exc:
        hint = ""
        if "Couldn't find monomial" in str(exc):
            # The usual cause: a level too low for the degree of the data.
            hint = (" (a moment matrix holds the products of two of its generating monomials: raise the level,"
                    " or name the missing products in an NPA level such as \"1+AB\")")
        raise UnsupportedRelaxationError(
            f"{what} ({polynomial}) cannot be expressed in the moments of the moment matrices: {exc}{hint}"
        ) from exc


class _Terms:
    """The terms of split polynomials, gathered over many rows: per term the
    row's number, its part (0 real, 1 imaginary), the canonical monomial
    and the two numbers of the split (the second may be missing)."""

    def __init__(self):
        self.row, self.part, self.monomials, self.first, self.second, self.has_second = [], [], [], [], [], []
        self.what: List[str] = []  # per row: the constraint, for messages

    def new_row(self, what):
        self.what.append(what)
        return len(self.what) - 1

    def add(self, row, part, split):
        for monomial, (first, second) in (split or {}).items():
            self.row.append(row)
            self.part.append(part)
            self.monomials.append(monomial)
            self.first.append(first)
            self.second.append(0.0 if second is None else second)
            self.has_second.append(second is not None)


@dataclass
class _TermArrays:
    row: Any
    part: Any
    ids: Any
    first: Any
    second: Any
    has_second: Any


def _term_arrays(np, terms, variables, moment_real):
    """The terms as arrays over global moment ids, checked the way a split
    must read: every monomial canonical, a second number only on a non-real
    moment, the real part of a non-real moment never read as real, every
    number finite."""
    t = _TermArrays(
        np.asarray(terms.row, dtype=np.int64),
        np.asarray(terms.part, dtype=np.int8),
        variables.locate(np, terms.monomials),
        np.asarray(terms.first, dtype=float),
        np.asarray(terms.second, dtype=float),
        np.asarray(terms.has_second, dtype=bool),
    )

    def fail_at(mask, message):
        if mask.any():
            at = int(np.flatnonzero(mask)[0])
            raise UnsupportedRelaxationError(message(terms.what[t.row[at]], terms.monomials[at]))

    fail_at(
        t.ids < 0,
        lambda what, m: f"{what} uses the monomial {m}, which is not a canonical monomial of any moment matrix",
    )
    real = moment_real[t.ids]
    fail_at(
        t.has_second & (t.second != 0) & real,
        lambda what, m: f"{what} gives the real moment of {m} an imaginary part",
    )
    fail_at(
        ~t.has_second & ~real & (t.part == 0),
        lambda what, m: f"{what} treats the moment of {m} as real, but its moment matrix does not",
    )
    fail_at(
        ~np.isfinite(t.first) | ~np.isfinite(t.second),
        lambda what, m: f"{what} has a coefficient that is not a finite number",
    )
    return t


def _rows_matrix(np, sp, t, variables, nrows):
    """Every term row as a sparse matrix over the columns, duplicates summed
    and cancelled entries removed. Second numbers on moments without an
    imaginary column are left out: with real data they are imaginary parts
    that vanish."""
    re_col = variables.re[t.ids]
    im_col = variables.im[t.ids]
    second = t.has_second & (t.second != 0) & (im_col >= 0)
    A = sp.csr_matrix(
        (
            np.concatenate([t.first, t.second[second]]),
            (np.concatenate([t.row, t.row[second]]), np.concatenate([re_col, im_col[second]])),
        ),
        shape=(nrows, variables.count),
    )
    A.sum_duplicates()
    A.eliminate_zeros()
    return A


def _mirrored(np, table):
    """Whether the entries of a position table are closed under mirroring:
    entry (j, i) reads the moment of entry (i, j) with the same real part of
    the coefficient and an imaginary part of the same size (the engine
    writes every lower entry as the mirror of an upper one). Compared through the sums of one 64-bit mix per entry
    and per mirror image (a diagonal entry is its own): a few passes, no
    sort. Entries split differently on the two sides read as not mirrored,
    which costs only a few empty rows."""
    if not table.rows.size:
        return True
    n = np.int64(table.size)
    coefficient = (table.real + 0.0).view(np.int64)
    if table.complex:
        coefficient = coefficient ^ (np.abs(table.imag) * 3.0).view(np.int64)
    with np.errstate(over="ignore"):
        base = table.ids * np.int64(0x5851F42D4C957F2D) + coefficient

        def total(first, second):
            h = (first * (n * n) + second * n + base) * np.int64(-0x40A7B892E31B1A47)
            return (h ^ (h >> np.int64(31))).sum()

        return bool(total(table.rows, table.cols) == total(table.cols, table.rows))


def _with_adjoint(np, matrix, sign, scale):
    """scale (M + sign M^H) as a `_Matrix`."""
    return replace(
        matrix,
        rows=np.concatenate([matrix.rows, matrix.cols]),
        cols=np.concatenate([matrix.cols, matrix.rows]),
        columns=np.concatenate([matrix.columns, matrix.columns]),
        values=scale * np.concatenate([matrix.values, sign * np.conj(matrix.values)]),
    )


def _zero_rows(np, sp, matrix, nvars, labels, what=None):
    """The rows of a localising matrix of an operator equality: the real and
    imaginary parts of every entry of its upper triangle vanish."""
    n = matrix.size
    upper = matrix.rows <= matrix.cols
    flat = matrix.rows[upper] * n + matrix.cols[upper]
    columns = matrix.columns[upper]
    values = matrix.values[upper]
    if values.dtype.kind == "c":
        ids = np.concatenate([flat, flat + n * n])
        columns = np.concatenate([columns, columns])
        values = np.concatenate([values.real, values.imag])
    else:
        ids = flat
    nonzero = values != 0
    ids, columns, values = ids[nonzero], columns[nonzero], values[nonzero]
    entries, row = np.unique(ids, return_inverse=True)
    A = sp.csr_matrix((values, (row.ravel(), columns)), shape=(len(entries), nvars))
    A.sum_duplicates()
    A.eliminate_zeros()
    kept = np.diff(A.indptr) > 0
    A, entries = A[kept], entries[kept].tolist()
    label = _label(matrix) + (f", {what}" if what else "")

    def name(k):
        part, at = divmod(entries[k], n * n)
        return f"{label}, {'imaginary' if part else 'real'} part of entry ({at // n}, {at % n})"

    labels.extend(len(entries), name)
    return A


def _constraint_polynomial(relaxation, table):
    """The text of a localising matrix's operator constraint, if the relaxation tells it."""
    groups = getattr(relaxation, "equalities" if table.kind == "equality" else "inequalities", None)
    try:
        polynomial = groups[table.index][table.position]
    except (TypeError, KeyError, IndexError):
        return ""
    return f" ({polynomial} {'==' if table.kind == 'equality' else '>='} 0)"


def _check_finite(np, relaxation, table):
    if not (np.isfinite(table.real).all() and np.isfinite(table.imag).all()):
        constraint = _constraint_polynomial(relaxation, table) if table.kind != "moment" else ""
        raise UnsupportedRelaxationError(f"{table.label}{constraint} has a coefficient that is not a finite number")


def _right_side(what, polynomial, relation, value):
    parts = (value.real, value.imag) if isinstance(value, complex) else (value,)
    if not all(math.isfinite(v) for v in parts):
        raise UnsupportedRelaxationError(
            f"{what} has a right-hand side that is not a finite number: {polynomial} {relation} {value!r}"
        )
    return value


def to_conic(relaxation, *, sense="minimize", keep_imaginary=False) -> ConicProblem:
    """Assembles the conic program of `relaxation` (see `ConicProblem`).

    A complex-valued relaxation whose data are all real is assembled as the
    real one (`ConicProblem.real_data`); ``keep_imaginary=True`` keeps the
    imaginary parts of its non-real moments as variables instead (same
    optimum, twice the block order).

    Raises `UnsupportedRelaxationError` (a `ValueError`) when the relaxation
    holds data that has no place in the program, naming it: among them a
    coefficient or a right-hand side that is NaN or infinite."""
    _check_sense(sense)
    np = _numpy()
    sp = _sparse()
    is_real = bool(_relaxation_attr(relaxation, "is_real"))
    moment_matrices = _relaxation_attr(relaxation, "moment_matrices")
    loc_ineq = _relaxation_attr(relaxation, "localising_moment_matrices_inequalities")
    loc_eq = _relaxation_attr(relaxation, "localising_moment_matrices_equalities")
    if not moment_matrices:
        raise UnsupportedRelaxationError("the relaxation has no moment matrix, so there is nothing to solve")
    for name, groups in (("inequalities", loc_ineq), ("equalities", loc_eq)):
        for index in groups:
            if groups[index] and index not in moment_matrices:
                raise UnsupportedRelaxationError(
                    f"localising matrices of operator {name} at index {index} have no moment matrix of that index"
                )

    # Matrices, as position tables over the moments.
    variables = _Variables()
    tables: List[_Table] = []
    for index, mm in moment_matrices.items():
        size = int(mm.size)
        if _native(mm):
            tables.append(_read_native_moment_matrix(np, variables, mm, index, size))
        else:
            tables.append(_read_triples(np, variables, mm.as_row_col_data_format(), "moment", index, 0, size))
    for kind, groups in (("inequality", loc_ineq), ("equality", loc_eq)):
        for index, group in groups.items():
            keyset = variables.keysets.get(index)
            for position, lm in enumerate(group):
                size = int(lm.size)
                table = None
                if keyset.matrix is not None and _native(lm):
                    try:
                        table = _read_native_localising(np, keyset, lm, kind, index, position, size)
                    except TypeError:  # a matrix of another class: read it the checked way
                        table = None
                if table is None:
                    table = _read_triples(np, variables, lm.as_row_col_data_format(), kind, index, position, size)
                tables.append(table)
    for table in tables:
        _check_finite(np, relaxation, table)
    moment_real = (
        np.concatenate([k.real for k in variables.keysets.values()]).astype(bool)
        if variables.keysets
        else np.zeros(0, dtype=bool)
    )
    for table in tables:
        # A real-valued relaxation built by the engine is symmetric by construction.
        if not (is_real and table.trusted):
            _check_hermitian(np, sp, relaxation, table, moment_real)

    # Moment constraints and the objective, as rows of split terms.
    terms = _Terms()
    rows = []  # (target, term row, label, right-hand side); target "eq" or "ineq"
    complex_right_side = False
    for number, (polynomial, value) in enumerate(_relaxation_attr(relaxation, "moment_equalities")):
        what = f"moment equality {number}"
        value = _right_side(what, polynomial, "==", complex(value))
        complex_right_side = complex_right_side or value.imag != 0
        real, imag = _split(relaxation, polynomial, what)
        row = terms.new_row(what)
        terms.add(row, 0, real)
        rows.append(("eq", row, f"{what} (real part)", value.real))
        row = terms.new_row(what)
        terms.add(row, 1, imag)
        rows.append(("eq", row, f"{what} (imaginary part)", value.imag))
    for number, (polynomial, value) in enumerate(_relaxation_attr(relaxation, "moment_inequalities")):
        what = f"moment inequality {number}"
        value = _right_side(what, polynomial, ">=", float(value))
        real, imag = _split(relaxation, polynomial, what)
        row = terms.new_row(what)
        terms.add(row, 0, real)
        rows.append(("ineq", row, what, value))
        # A comparison with a real number presumes a real expectation.
        row = terms.new_row(what)
        terms.add(row, 1, imag)
        rows.append(("eq", row, f"{what} (imaginary part)", 0.0))
    objective = _relaxation_attr(relaxation, "objective")
    real, imag = _split(relaxation, objective, "the objective")
    objective_row = terms.new_row("the objective")
    terms.add(objective_row, 0, real)
    objective_imag_row = terms.new_row("the objective")
    terms.add(objective_imag_row, 1, imag)
    t = _term_arrays(np, terms, variables, moment_real)

    imaginary = t.row == objective_imag_row
    # The builder refuses an objective that is not Hermitian, so on every
    # state its expectation is real: an imaginary part left in the split
    # reads moments that relations among them make real or imaginary (a
    # Majorana pair i g0 g1, whose adjoint rewrites to minus itself), and
    # the real part alone is the objective. Elsewhere it is refused.
    if imaginary.any() and not _built_by_the_engine(relaxation):
        on_second = imaginary & t.has_second & ~moment_real[t.ids]
        if np.any(np.bincount(t.ids[imaginary], weights=t.first[imaginary], minlength=variables.total)) or np.any(
            np.bincount(t.ids[on_second], weights=t.second[on_second], minlength=variables.total)
        ):
            raise UnsupportedRelaxationError(
                f"the objective ({objective}) has an imaginary part, so it cannot be minimised or maximised"
            )

    # Real data: no complex coefficient in a matrix, no real part that reads
    # an imaginary part or the reverse, no complex right-hand side.
    real_data = is_real or not (
        keep_imaginary
        or any(table.complex for table in tables)
        or np.any((t.part == 0) & t.has_second & (t.second != 0))
        or np.any((t.part == 1) & (t.first != 0) & ~imaginary)
        or complex_right_side
    )
    variables.assign(np, real_data)
    nvars = variables.count

    matrices = [_expand(np, table, variables) for table in tables]
    mirrored = [_mirrored(np, table) for table in tables]
    del tables

    eq_parts, eq_rhs, eq_labels = [], [], _Labels()
    for k, matrix in enumerate(matrices):
        if mirrored[k]:
            continue
        # The builder mirrors every matrix from its upper triangle, so this
        # is a table from elsewhere whose mirrored entries disagree: it is
        # Hermitian only through relations among its moments. Its symmetry
        # becomes rows of its own, and the matrix is replaced by its
        # Hermitian part, which equals it wherever those rows hold.
        A = _zero_rows(np, sp, _with_adjoint(np, matrix, -1.0, 1.0), nvars, eq_labels, "Hermitian symmetry")
        eq_parts.append(A)
        eq_rhs.append(np.zeros(A.shape[0]))
        # (A zero matrix keeps its entries: the rows of its upper triangle
        # and those of the symmetry give the lower triangle's.)
        if matrix.kind != "equality":
            matrices[k] = _with_adjoint(np, matrix, 1.0, 0.5)
    for matrix in matrices:
        if matrix.kind == "equality":
            A = _zero_rows(np, sp, matrix, nvars, eq_labels)
            eq_parts.append(A)
            eq_rhs.append(np.zeros(A.shape[0]))

    A = _rows_matrix(np, sp, t, variables, len(terms.what))
    filled = np.diff(A.indptr) > 0
    infeasible = []
    keep = {"eq": [], "ineq": []}
    rhs = {"eq": [], "ineq": []}
    ineq_labels = _Labels()
    for target, row, label, value in rows:
        if filled[row]:
            keep[target].append(row)
            rhs[target].append(value)
            (eq_labels if target == "eq" else ineq_labels).append(label)
        elif (value != 0.0) if target == "eq" else (value > 0.0):
            infeasible.append(f"{label} reads 0 {'==' if target == 'eq' else '>='} {value!r}")
    eq_parts.append(A[keep["eq"]])
    eq_rhs.append(np.asarray(rhs["eq"], dtype=float))
    A_eq = sp.vstack(eq_parts, format="csr") if len(eq_parts) > 1 else sp.csr_matrix(eq_parts[0])
    b_eq = np.concatenate(eq_rhs)
    A_ineq = sp.csr_matrix(A[keep["ineq"]])
    b_ineq = np.asarray(rhs["ineq"], dtype=float)

    sign = 1 if sense == "minimize" else -1
    c = sign * A[objective_row].toarray().ravel()
    psd = [_psd_block(np, m) for m in matrices if m.kind != "equality"]
    return ConicProblem(
        c=c,
        A_eq=A_eq,
        b_eq=b_eq,
        A_ineq=A_ineq,
        b_ineq=b_ineq,
        psd=psd,
        objective_sign=sign,
        is_real=is_real,
        infeasible="; ".join(infeasible) or None,
        eq_labels=eq_labels,
        ineq_labels=ineq_labels,
        real_data=real_data,
        _variables=variables,
        _matrices=matrices,
        _moment_matrices=moment_matrices,
    )
