"""Conic assembly: a relaxation as a real conic program over its moments."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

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
    im: Optional[int]  # column of the imaginary part, None for a real moment

    @property
    def is_real(self):
        return self.im is None


class _Variables:
    def __init__(self):
        self.moments: List[_Moment] = []
        self._by_key: Dict[tuple, _Moment] = {}
        self.count = 0

    def add(self, index, monomial, is_real):
        key = _key(monomial)
        if key[0] != index:
            raise UnsupportedRelaxationError(
                f"the moment matrix at index {index} has the canonical monomial {monomial} "
                f"of moment matrix index {key[0]}"
            )
        if key in self._by_key:
            raise UnsupportedRelaxationError(
                f"two canonical monomials of the moment matrix at index {index} cannot be told "
                f"apart (both print as {key[1]} and hash alike)"
            )
        re = self.count
        im = None if is_real else re + 1
        self.count += 1 if is_real else 2
        moment = _Moment(index, monomial, re, im)
        self.moments.append(moment)
        self._by_key[key] = moment
        return moment

    def get(self, monomial):
        return self._by_key.get(_key(monomial))


# Assembled program


@dataclass
class PsdBlock:
    """One semidefinite constraint: sum_j x_j F_j is positive semidefinite,
    with F_j real symmetric of order `size`, given by the COO arrays
    (`rows`, `cols`, `columns`, `values`) over both triangles (duplicates
    add up). `embedded` says that the block is the real embedding of a
    Hermitian matrix of half the order."""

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
    variables, before any embedding: entry (rows, cols) += values * x[columns]."""

    kind: str  # "moment", "inequality" or "equality"
    index: int
    position: int
    size: int
    rows: Any
    cols: Any
    columns: Any
    values: Any  # complex

    def evaluate(self, x):
        np = _numpy()
        out = np.zeros((self.size, self.size), dtype=complex)
        np.add.at(out, (self.rows, self.cols), self.values * np.asarray(x, dtype=float)[self.columns])
        return out


@dataclass
class ConicProblem:
    """A relaxation as a real conic program over the moment variables `x`:

    minimise ``c @ x`` subject to ``A_eq @ x == b_eq``, ``A_ineq @ x >= b_ineq``
    and every block of `psd` positive semidefinite.

    For ``sense="maximize"`` `c` is the negated objective; `objective_sign`
    (+1 or -1) turns ``c @ x`` back into the user's objective value.
    `infeasible` names a constraint that no point can satisfy (a constraint
    whose moments all cancelled but whose right-hand side does not), or is
    None."""

    c: Any
    A_eq: Any
    b_eq: Any
    A_ineq: Any
    b_ineq: Any
    psd: List[PsdBlock]
    objective_sign: int
    is_real: bool
    infeasible: Optional[str] = None
    eq_labels: List[str] = field(default_factory=list)
    ineq_labels: List[str] = field(default_factory=list)
    _variables: Any = None
    _matrices: List[_Matrix] = field(default_factory=list)
    # The relaxation's getter copies every matrix on each access.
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


def _read_matrix(np, data, variables, kind, index, position, size, from_moment_matrix):
    """Turns `as_row_col_data_format()` output into a _Matrix, creating the
    variables when it is the moment matrix of the index."""
    rows, cols, columns, values = [], [], [], []
    label = _label_of(kind, index, position)

    def put(triple, column, factor):
        r, c, d = triple
        if not (len(r) == len(c) == len(d)):
            raise UnsupportedRelaxationError(f"{label}: rows, cols and data of unequal length")
        rows.extend(r)
        cols.extend(c)
        columns.extend([column] * len(r))
        values.extend(factor * complex(v) for v in d)

    for monomial, (own, adjoint) in data.items():
        if from_moment_matrix:
            moment = variables.add(index, monomial, adjoint is None)
        else:
            moment = variables.get(monomial)
            if moment is None or moment.index != index:
                raise UnsupportedRelaxationError(
                    f"{label} uses the monomial {monomial}, which is not a canonical monomial of the "
                    f"moment matrix at index {index}"
                )
            if adjoint is None and not moment.is_real:
                raise UnsupportedRelaxationError(
                    f"{label} treats the moment of {monomial} as real, but the moment matrix at index "
                    f"{index} does not"
                )
        if moment.is_real:
            # y = conj(y): the adjoint positions carry the same variable.
            put(own, moment.re, 1.0)
            if adjoint is not None:
                put(adjoint, moment.re, 1.0)
        else:
            # y = a + ib contributes a (P + Q) + b i (P - Q).
            put(own, moment.re, 1.0)
            put(own, moment.im, 1j)
            put(adjoint, moment.re, 1.0)
            put(adjoint, moment.im, -1j)

    rows = np.asarray(rows, dtype=np.int64)
    cols = np.asarray(cols, dtype=np.int64)
    values = np.asarray(values, dtype=complex)
    if not np.all(np.isfinite(values)):
        raise UnsupportedRelaxationError(f"{label} has a coefficient that is not a finite number")
    if rows.size and (rows.min() < 0 or cols.min() < 0 or max(rows.max(), cols.max()) >= size):
        raise UnsupportedRelaxationError(f"{label} has a position outside its size {size}")
    return _Matrix(kind, index, position, size, rows, cols, np.asarray(columns, dtype=np.int64), values)


def _check_hermitian(np, sp, matrix, nvars):
    if matrix.values.size == 0:
        return
    n = matrix.size
    flat = np.concatenate([matrix.rows * n + matrix.cols, matrix.cols * n + matrix.rows])
    vals = np.concatenate([matrix.values, -np.conj(matrix.values)])
    diff = sp.csr_matrix(
        (vals, (flat, np.concatenate([matrix.columns, matrix.columns]))), shape=(n * n, nvars)
    )
    scale = max(1.0, float(np.abs(matrix.values).max()))
    if diff.nnz and float(np.abs(diff.data).max()) > _HERMITIAN_TOL * scale:
        raise UnsupportedRelaxationError(
            f"{_label(matrix)} is not Hermitian, so it cannot be constrained to be positive semidefinite "
            "or read as a symmetric set of equations"
        )


def _label_of(kind, index, position):
    if kind == "moment":
        return f"moment matrix {index}"
    which = "equalities" if kind == "equality" else "inequalities"
    return f"localising matrix {position} of the operator {which} at index {index}"


def _label(matrix):
    return _label_of(matrix.kind, matrix.index, matrix.position)


def _psd_block(np, matrix, is_real_relaxation):
    values = matrix.values
    n = matrix.size
    if is_real_relaxation or not np.any(values.imag != 0):
        keep = values.real != 0
        return PsdBlock(
            _label(matrix), n, matrix.rows[keep], matrix.cols[keep], matrix.columns[keep], values.real[keep], False
        )
    r, c, k, re, im = matrix.rows, matrix.cols, matrix.columns, values.real, values.imag
    rows = np.concatenate([r, r + n, r + n, r])
    cols = np.concatenate([c, c + n, c, c + n])
    columns = np.concatenate([k, k, k, k])
    vals = np.concatenate([re, re, im, -im])
    keep = vals != 0
    return PsdBlock(_label(matrix), 2 * n, rows[keep], cols[keep], columns[keep], vals[keep], True)


class _Rows:
    """Sparse linear rows built one at a time."""

    def __init__(self):
        self.rows, self.cols, self.vals, self.rhs, self.labels = [], [], [], [], []

    def add(self, coefficients, rhs, label):
        self.rows.extend([len(self.rhs)] * len(coefficients))
        for column, value in coefficients.items():
            self.cols.append(column)
            self.vals.append(value)
        self.rhs.append(rhs)
        self.labels.append(label)

    def matrix(self, np, sp, nvars):
        A = sp.csr_matrix(
            (np.asarray(self.vals, dtype=float), (np.asarray(self.rows, dtype=np.int64), np.asarray(self.cols, dtype=np.int64))),
            shape=(len(self.rhs), nvars),
        )
        return A, np.asarray(self.rhs, dtype=float)


def _split(relaxation, polynomial, what):
    try:
        return relaxation.split_into_real_and_imaginary_parts(polynomial)
    except (ValueError, KeyError) as exc:
        raise UnsupportedRelaxationError(
            f"{what} ({polynomial}) cannot be expressed in the moments of the moment matrices: {exc}"
        ) from exc


def _linear(variables, part, what, imaginary):
    """Coefficients {column: value} of the real or imaginary part that a
    split dictionary describes: sum of first * Re(y) + second * Im(y)."""
    out: Dict[int, float] = {}
    if not part:
        return out
    for monomial, (first, second) in part.items():
        moment = variables.get(monomial)
        if moment is None:
            raise UnsupportedRelaxationError(
                f"{what} uses the monomial {monomial}, which is not a canonical monomial of any moment matrix"
            )
        first = float(first)
        out[moment.re] = out.get(moment.re, 0.0) + first
        if second is not None and float(second) != 0.0:
            if moment.im is None:
                raise UnsupportedRelaxationError(
                    f"{what} gives the real moment of {monomial} an imaginary part"
                )
            out[moment.im] = out.get(moment.im, 0.0) + float(second)
        elif second is None and moment.im is not None and not imaginary:
            raise UnsupportedRelaxationError(
                f"{what} treats the moment of {monomial} as real, but its moment matrix does not"
            )
    if not all(math.isfinite(v) for v in out.values()):
        raise UnsupportedRelaxationError(f"{what} has a coefficient that is not a finite number")
    return {k: v for k, v in out.items() if v != 0.0}


def _check_sense(sense):
    if sense not in ("minimize", "maximize"):
        raise ValueError(f"sense must be 'minimize' or 'maximize', not {sense!r}")


def to_conic(relaxation, *, sense="minimize") -> ConicProblem:
    """Assembles the conic program of `relaxation` (see `ConicProblem`).

    Raises `UnsupportedRelaxationError` when the relaxation holds data that
    has no place in the program, naming it."""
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

    variables = _Variables()
    matrices: List[_Matrix] = []
    for index, mm in moment_matrices.items():
        matrices.append(
            _read_matrix(np, mm.as_row_col_data_format(), variables, "moment", index, 0, int(mm.size), True)
        )
    for kind, groups in (("inequality", loc_ineq), ("equality", loc_eq)):
        for index, group in groups.items():
            for position, lm in enumerate(group):
                matrices.append(
                    _read_matrix(
                        np, lm.as_row_col_data_format(), variables, kind, index, position, int(lm.size), False
                    )
                )
    nvars = variables.count
    for matrix in matrices:
        _check_hermitian(np, sp, matrix, nvars)

    eq, ineq = _Rows(), _Rows()
    infeasible = []

    def add_row(rows, coefficients, rhs, label, equality):
        if coefficients:
            rows.add(coefficients, rhs, label)
        elif (rhs != 0.0) if equality else (rhs > 0.0):
            infeasible.append(f"{label} reads 0 {'==' if equality else '>='} {rhs!r}")

    # Zero localising matrices: their upper triangle, real and imaginary parts.
    for matrix in matrices:
        if matrix.kind != "equality":
            continue
        upper = matrix.rows <= matrix.cols
        n = matrix.size
        A = sp.csr_matrix(
            (matrix.values[upper], (matrix.rows[upper] * n + matrix.cols[upper], matrix.columns[upper])),
            shape=(n * n, nvars),
        )
        for part, name in ((A.real, "real"), (A.imag, "imaginary")):
            part = sp.csr_matrix(part)
            part.eliminate_zeros()
            for flat in np.flatnonzero(np.diff(part.indptr)):
                lo, hi = part.indptr[flat], part.indptr[flat + 1]
                coefficients = dict(zip(part.indices[lo:hi].tolist(), part.data[lo:hi].tolist()))
                label = f"{_label(matrix)}, {name} part of entry ({flat // n}, {flat % n})"
                eq.add(coefficients, 0.0, label)

    for number, (polynomial, value) in enumerate(_relaxation_attr(relaxation, "moment_equalities")):
        what = f"moment equality {number}"
        real, imag = _split(relaxation, polynomial, what)
        value = complex(value)
        add_row(eq, _linear(variables, real, what, False), value.real, f"{what} (real part)", True)
        add_row(eq, _linear(variables, imag, what, True), value.imag, f"{what} (imaginary part)", True)

    for number, (polynomial, value) in enumerate(_relaxation_attr(relaxation, "moment_inequalities")):
        what = f"moment inequality {number}"
        real, imag = _split(relaxation, polynomial, what)
        add_row(ineq, _linear(variables, real, what, False), float(value), what, False)
        # A comparison with a real number presumes a real expectation.
        add_row(eq, _linear(variables, imag, what, True), 0.0, f"{what} (imaginary part)", True)

    objective = _relaxation_attr(relaxation, "objective")
    real, imag = _split(relaxation, objective, "the objective")
    if imag and _linear(variables, imag, "the objective", True):
        raise UnsupportedRelaxationError(
            f"the objective ({objective}) has an imaginary part, so it cannot be minimised or maximised"
        )
    sign = 1 if sense == "minimize" else -1
    c = np.zeros(nvars)
    for column, value in _linear(variables, real, "the objective", False).items():
        c[column] = sign * value

    A_eq, b_eq = eq.matrix(np, sp, nvars)
    A_ineq, b_ineq = ineq.matrix(np, sp, nvars)
    psd = [_psd_block(np, m, is_real) for m in matrices if m.kind != "equality"]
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
        eq_labels=eq.labels,
        ineq_labels=ineq.labels,
        _variables=variables,
        _matrices=matrices,
        _moment_matrices=moment_matrices,
    )
