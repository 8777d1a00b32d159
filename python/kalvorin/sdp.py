"""Numerical solution of moment relaxations.

`solve` turns a relaxation returned by `kalvorin.get_relaxation` into a conic
program (a linear objective, linear equalities and inequalities, and
semidefinite blocks) and hands it to an interior-point solver (Clarabel, the
default) or to SCS, both called directly with sparse matrices::

    from kalvorin.sdp import solve

    result = solve(relaxation, sense="maximize")
    result.raise_for_status()
    print(result.value, result.moment(A0 * B0))

`to_conic` exposes the assembled program for other solvers, `write_sdpa`
exports it in the SDPA sparse format and `read_sdpa` reads such a file back.

numpy, scipy and the solvers are an optional extra
(``pip install kalvorin[solve]``); they are imported only when a function of
this module needs them, so ``import kalvorin`` never requires them.

Decision variables: one real variable per real canonical moment and two (real
and imaginary part) per non-real one, for every moment matrix index. The
moment matrix of an index and the localising matrices of the operator
constraints of that index share them. A Hermitian matrix with non-real
entries is required to be positive semidefinite through its real embedding
[[Re M, -Im M], [Im M, Re M]], which is positive semidefinite exactly when M
is.
"""

from __future__ import annotations

import math
import time
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Tuple

__all__ = [
    "solve",
    "to_conic",
    "write_sdpa",
    "read_sdpa",
    "Result",
    "MomentValues",
    "ConicProblem",
    "PsdBlock",
    "SolverError",
    "SolverNotInstalledError",
    "UnsupportedRelaxationError",
    "SOLVERS",
    "STATUSES",
]

SOLVERS = ("clarabel", "scs")

#: Every status a `Result` can carry.
STATUSES = (
    "optimal",
    "optimal_inaccurate",
    "infeasible",
    "unbounded",
    "iteration_limit",
    "time_limit",
    "numerical_error",
    "interrupted",
)

_EXTRA = "pip install 'kalvorin[solve]' (or pip install '.[solve]' from a source checkout)"

# Relative tolerance of the Hermitian test of matrix data: the engine builds
# exact mirror images, so anything beyond rounding means malformed input.
_HERMITIAN_TOL = 1e-12


class SolverError(RuntimeError):
    """A solver failed, or reported a status other than an optimum.

    `status` is one of `STATUSES` (None when the solver itself raised) and
    `result` the `Result`, when there is one."""

    def __init__(self, message, *, status=None, result=None):
        super().__init__(message)
        self.status = status
        self.result = result


class SolverNotInstalledError(ImportError):
    """A package of the optional ``solve`` extra is missing."""


class UnsupportedRelaxationError(ValueError):
    """The relaxation holds something that the bridge cannot turn into a
    conic program; the message says what."""


# ---------------------------------------------------------------------------
# Optional dependencies


def _require(module_name, purpose):
    import importlib

    try:
        return importlib.import_module(module_name)
    except ImportError as exc:
        raise SolverNotInstalledError(
            f"{purpose} needs the Python package '{module_name.split('.')[0]}', not installed; "
            f"install the solve extra: {_EXTRA}"
        ) from exc


def _require_all(module_names, purpose):
    """Imports every module, naming all the missing ones at once."""
    import importlib

    missing = []
    for name in module_names:
        try:
            importlib.import_module(name)
        except ImportError:
            missing.append(name.split(".")[0])
    if missing:
        names = ", ".join(f"'{name}'" for name in missing)
        hint = f"install the solve extra: {_EXTRA}"
        if "scs" in missing:
            hint += "; SCS alone: pip install scs"
        raise SolverNotInstalledError(
            f"{purpose} needs the Python package{'s' if len(missing) > 1 else ''} {names}, not installed; {hint}"
        )


def _numpy():
    return _require("numpy", "kalvorin.sdp")


def _sparse():
    _numpy()
    return _require("scipy.sparse", "kalvorin.sdp")


# ---------------------------------------------------------------------------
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


# ---------------------------------------------------------------------------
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


# ---------------------------------------------------------------------------
# Vectorised triangles of the semidefinite blocks


def triangle_index(i, j, size, order):
    """Position of entry (i, j), i <= j, of a symmetric matrix of order
    `size` in its vectorised triangle: ``"clarabel"`` stores the upper
    triangle column by column, ``"scs"`` the lower triangle column by column."""
    if order == "clarabel":
        return j * (j + 1) // 2 + i
    if order == "scs":
        # entry (j, i) of the lower triangle
        return i * size - i * (i - 1) // 2 + (j - i)
    raise ValueError(f"unknown triangle order {order!r}")


def svec(block: PsdBlock, order, nvars):
    """The sparse matrix S with S @ x the vectorised triangle of the block's
    matrix, off-diagonal entries scaled by sqrt(2) so that the inner product
    of two vectorised matrices is the trace inner product of the matrices."""
    np = _numpy()
    sp = _sparse()
    upper = block.rows <= block.cols
    i, j = block.rows[upper], block.cols[upper]
    vals = block.values[upper] * np.where(i == j, 1.0, math.sqrt(2.0))
    n = block.size
    return sp.csr_matrix(
        (vals, (triangle_index(i, j, n, order), block.columns[upper])), shape=(n * (n + 1) // 2, nvars)
    )


def _stacked(problem: ConicProblem, order):
    """A x + s = b with s in (zero cone) x (nonnegative cone) x PSD blocks,
    the order SCS requires and Clarabel accepts."""
    np = _numpy()
    sp = _sparse()
    nvars = problem.num_variables
    parts = [problem.A_eq, -problem.A_ineq] + [-svec(block, order, nvars) for block in problem.psd]
    A = sp.vstack(parts, format="csc") if parts else sp.csc_matrix((0, nvars))
    b = np.concatenate(
        [problem.b_eq, -problem.b_ineq] + [np.zeros(block.size * (block.size + 1) // 2) for block in problem.psd]
    )
    return A, b


# ---------------------------------------------------------------------------
# Results


class MomentValues(Mapping):
    """Moment values keyed by canonical monomial (float for a real moment,
    complex for a non-real one), in variable order.

    Keys are the canonical monomials of the relaxation's moment matrices;
    lookups compare them by moment matrix index, text and hash, since `==`
    between monomials builds a constraint instead of answering."""

    def __init__(self, items):
        self._items = list(items)
        self._by_key = {_key(m): v for m, v in self._items}

    def __getitem__(self, monomial):
        try:
            return self._by_key[_key(monomial)]
        except (KeyError, AttributeError):
            raise KeyError(f"{monomial} is not a canonical monomial of the relaxation") from None

    def __iter__(self):
        return (m for m, _ in self._items)

    def __len__(self):
        return len(self._items)

    def items(self):
        return list(self._items)

    def __repr__(self):
        return "MomentValues({" + ", ".join(f"{m}: {v!r}" for m, v in self._items) + "})"


@dataclass
class Result:
    """The outcome of `solve`.

    `value` is the optimal value in the requested sense (for an infeasible
    problem +inf when minimising and -inf when maximising, for an unbounded
    one the opposite, nan when the solver stopped without an answer).
    `moments` holds the moment values when `status` is "optimal" or
    "optimal_inaccurate", else None. `solve_time` is the solver's own time
    in seconds, `setup_time` the time spent assembling the program."""

    status: str
    value: float
    solver: str
    sense: str
    solve_time: float
    setup_time: float
    raw_status: str
    iterations: Optional[int] = None
    moments: Optional[MomentValues] = None
    x: Any = None
    message: str = ""
    problem: Optional[ConicProblem] = field(default=None, repr=False)
    relaxation: Any = field(default=None, repr=False)

    @property
    def ok(self):
        return self.status == "optimal"

    def raise_for_status(self, *, allow_inaccurate=False):
        """Raises `SolverError` unless the solver found an optimum (or, with
        `allow_inaccurate`, a close-to-optimal point); returns self."""
        if self.status == "optimal" or (allow_inaccurate and self.status == "optimal_inaccurate"):
            return self
        detail = f" ({self.message})" if self.message else ""
        raise SolverError(
            f"{self.solver} finished with status '{self.status}' (solver status {self.raw_status}){detail}",
            status=self.status,
            result=self,
        )

    def _need_moments(self):
        if self.moments is None:
            raise SolverError(
                f"no moment values: the solver finished with status '{self.status}'", status=self.status, result=self
            )

    def moment(self, monomial):
        """The value of the moment of any monomial (or operator) of the
        relaxation: the monomial is rewritten with the relaxation's
        substitutions, then read through its canonical monomial, conjugated
        where it is the adjoint of a non-real one."""
        self._need_moments()
        rewrite = getattr(self.relaxation, "rewrite", None)
        if rewrite is not None:
            monomial = rewrite(monomial)
        index = monomial.moment_matrix_id
        matrices = self.problem._moment_matrices
        if index not in matrices:
            raise KeyError(f"the relaxation has no moment matrix of index {index} (monomial {monomial})")
        canonical, through_adjoint, is_real = matrices[index].get_canonical(monomial)
        value = self.moments[canonical]
        if through_adjoint and not is_real:
            value = value.conjugate()
        return value

    def expectation(self, polynomial):
        """The value of a polynomial of moments: float in a real-valued
        relaxation, complex in a complex-valued one."""
        self._need_moments()
        rewrite = getattr(self.relaxation, "rewrite", None)
        if rewrite is not None:
            polynomial = rewrite(polynomial)
        if not hasattr(polynomial, "as_dict"):
            return self.moment(polynomial)
        real, imag = self.relaxation.split_into_real_and_imaginary_parts(polynomial)
        total = complex(self._part(real), self._part(imag))
        return total.real if self.relaxation.is_real else total

    def _part(self, part):
        out = 0.0
        for monomial, (first, second) in (part or {}).items():
            value = complex(self.moments[monomial])
            out += first * value.real + (second or 0.0) * value.imag
        return out

    def moment_matrix(self, index=0):
        """The numeric moment matrix of an index (a numpy array, complex in a
        complex-valued relaxation)."""
        self._need_moments()
        for matrix in self.problem._matrices:
            if matrix.kind == "moment" and matrix.index == index:
                out = matrix.evaluate(self.x)
                return out.real if self.problem.is_real else out
        raise KeyError(f"the relaxation has no moment matrix of index {index}")


def _moment_values(problem, x):
    items = []
    for m in problem._variables.moments:
        if m.im is None:
            items.append((m.monomial, float(x[m.re])))
        else:
            items.append((m.monomial, complex(float(x[m.re]), float(x[m.im]))))
    return MomentValues(items)


# ---------------------------------------------------------------------------
# Backends

_CLARABEL_STATUS = {
    "Solved": "optimal",
    "AlmostSolved": "optimal_inaccurate",
    "PrimalInfeasible": "infeasible",
    "AlmostPrimalInfeasible": "infeasible",
    "DualInfeasible": "unbounded",
    "AlmostDualInfeasible": "unbounded",
    "MaxIterations": "iteration_limit",
    "MaxTime": "time_limit",
    "NumericalError": "numerical_error",
    "InsufficientProgress": "numerical_error",
    "CallbackTerminated": "interrupted",
    "Unsolved": "numerical_error",
}

_SCS_STATUS = {
    1: "optimal",
    2: "optimal_inaccurate",
    -2: "infeasible",
    -7: "infeasible",
    -1: "unbounded",
    -6: "unbounded",
    -3: "numerical_error",
    -4: "numerical_error",
    -5: "interrupted",
    0: "iteration_limit",
}


def _run_clarabel(problem, options):
    clarabel = _require("clarabel", "solver 'clarabel'")
    np = _numpy()
    sp = _sparse()
    A, b = _stacked(problem, "clarabel")
    nvars = problem.num_variables
    cones = []
    if problem.A_eq.shape[0]:
        cones.append(clarabel.ZeroConeT(problem.A_eq.shape[0]))
    if problem.A_ineq.shape[0]:
        cones.append(clarabel.NonnegativeConeT(problem.A_ineq.shape[0]))
    cones.extend(clarabel.PSDTriangleConeT(block.size) for block in problem.psd)
    settings = clarabel.DefaultSettings()
    settings.verbose = False
    for name, value in options.items():
        if not hasattr(settings, name):
            raise ValueError(f"unknown Clarabel setting {name!r}")
        setattr(settings, name, value)
    P = sp.csc_matrix((nvars, nvars))
    try:
        solution = clarabel.DefaultSolver(P, np.asarray(problem.c, dtype=float), A, b, cones, settings).solve()
    except Exception as exc:  # the solver's own failures come in many types
        raise SolverError(f"clarabel failed: {exc}") from exc
    raw = str(solution.status).split(".")[-1]
    status = _CLARABEL_STATUS.get(raw, "numerical_error")
    return status, raw, np.asarray(solution.x, dtype=float), float(solution.solve_time), int(solution.iterations)


def _run_scs(problem, options):
    scs = _require("scs", "solver 'scs'")
    np = _numpy()
    A, b = _stacked(problem, "scs")
    cone = {}
    if problem.A_eq.shape[0]:
        cone["z"] = int(problem.A_eq.shape[0])
    if problem.A_ineq.shape[0]:
        cone["l"] = int(problem.A_ineq.shape[0])
    if problem.psd:
        cone["s"] = [int(block.size) for block in problem.psd]
    # Tight defaults: SCS is first order and its own defaults stop at 1e-4.
    settings = {"verbose": False, "eps_abs": 1e-8, "eps_rel": 1e-8, "max_iters": 200_000}
    settings.update(options)
    try:
        out = scs.SCS({"A": A, "b": b, "c": np.asarray(problem.c, dtype=float)}, cone, **settings).solve()
    except Exception as exc:
        raise SolverError(f"scs failed: {exc}") from exc
    info = out["info"]
    status = _SCS_STATUS.get(int(info["status_val"]), "numerical_error")
    seconds = (float(info.get("solve_time", 0.0)) + float(info.get("setup_time", 0.0))) / 1000.0
    return status, str(info["status"]), np.asarray(out["x"], dtype=float), seconds, int(info.get("iter", 0))


_BACKENDS = {"clarabel": _run_clarabel, "scs": _run_scs}


def solve(relaxation, *, sense="minimize", solver="clarabel", **solver_options) -> Result:
    """Solves a relaxation returned by `kalvorin.get_relaxation`.

    `sense` is "minimize" or "maximize"; `solver` is "clarabel" (interior
    point, the default) or "scs"; further keyword arguments are solver
    settings (Clarabel: attributes of `clarabel.DefaultSettings`, such as
    `tol_gap_rel` or `verbose`; SCS: keyword settings such as `eps_abs`).

    The result carries the status; it is not raised. Call
    `result.raise_for_status()` to turn anything but an optimum into a
    `SolverError`. A solver that raises is reported as `SolverError`, a
    missing solver as `SolverNotInstalledError`, a relaxation that the
    bridge cannot express as `UnsupportedRelaxationError`."""
    _check_sense(sense)
    if solver not in _BACKENDS:
        raise ValueError(f"unknown solver {solver!r}; choose one of {', '.join(SOLVERS)}")
    _require_all(("numpy", "scipy.sparse", solver), f"solver '{solver}'")
    started = time.perf_counter()
    problem = to_conic(relaxation, sense=sense)
    setup_time = time.perf_counter() - started
    common = dict(solver=solver, sense=sense, setup_time=setup_time, problem=problem, relaxation=relaxation)
    if problem.infeasible:
        return Result(
            status="infeasible",
            value=math.inf if sense == "minimize" else -math.inf,
            solve_time=0.0,
            raw_status="not run",
            message=problem.infeasible,
            **common,
        )
    status, raw, x, seconds, iterations = _BACKENDS[solver](problem, solver_options)
    message = ""
    if status == "optimal":
        message = _linear_violation(problem, x)
        if message:
            status = "optimal_inaccurate"
    if status in ("optimal", "optimal_inaccurate"):
        value = problem.objective_sign * float(problem.c @ x)
        moments = _moment_values(problem, x)
    else:
        worse = math.inf if sense == "minimize" else -math.inf
        value = {"infeasible": worse, "unbounded": -worse}.get(status, math.nan)
        moments, x = None, None
    return Result(
        status=status,
        value=value,
        solve_time=seconds,
        raw_status=raw,
        iterations=iterations,
        moments=moments,
        x=x,
        message=message,
        **common,
    )


# Solvers scale their stopping tests by the size of the iterate, so a run
# that drifts far out (a weakly unbounded problem, say) can report an optimum
# that misses the normalisation by a wide margin; such a point is not passed
# off as optimal.
_LINEAR_TOL = 1e-5


def _linear_violation(problem, x):
    np = _numpy()
    checks = (
        (problem.A_eq @ x - problem.b_eq, problem.b_eq, problem.eq_labels, False),
        (problem.A_ineq @ x - problem.b_ineq, problem.b_ineq, problem.ineq_labels, True),
    )
    for residual, rhs, labels, one_sided in checks:
        if one_sided:
            residual = np.minimum(residual, 0.0)
        excess = np.abs(residual) - _LINEAR_TOL * (1.0 + np.abs(rhs))
        if excess.size and excess.max() > 0:
            worst = int(excess.argmax())
            return (
                f"the solver reported an optimum, but {labels[worst]} is violated by {abs(float(residual[worst])):.3g}"
            )
    return ""


# ---------------------------------------------------------------------------
# SDPA export


def write_sdpa(relaxation, path, *, sense="minimize"):
    """Writes the relaxation in the SDPA sparse format (``.dat-s``).

    SDPA reads: minimise c @ x subject to F_1 x_1 + ... + F_m x_m - F_0
    positive semidefinite. Linear rows go into one diagonal block, each
    equality as two opposite inequalities; a Hermitian matrix with non-real
    entries is written through its real embedding. For ``sense="maximize"``
    the objective is negated (the file's optimal value is then the negated
    maximum), as its header comment says. Returns the `ConicProblem`."""
    from kalvorin._sdpa import write_problem

    problem = to_conic(relaxation, sense=sense)
    write_problem(problem, path, sense=sense)
    return problem


def read_sdpa(path):
    """Reads an SDPA sparse file (see `kalvorin._sdpa.SdpaData`)."""
    from kalvorin._sdpa import read_problem

    return read_problem(path)
