"""After a solve: ranks and flatness of moment matrices, minimisers of
commutative problems, operators attaining non-commutative optima.

Every function takes the `Result` of `kalvorin.sdp.solve` and reads only its
public face: `result.relaxation`, `result.moment_matrix(index)`,
`result.value`, `result.sense`, `result.status`, `result.moments`, and for
certificates `result.dual` and `result.problem`.

- `rank_report(result, index)` (and `rank_reports(result)` for every moment
  matrix): the numerical rank of the moment matrix truncated to the
  generating monomials of degree <= t, for every t, with the singular values,
  and whether the flat-extension condition rank M_t == rank M_(t-d) holds.
- `extract_atoms(result, index)`: for a commutative problem with a flat
  moment matrix, the points and weights of the measure that the moments come
  from (the Henrion-Lasserre method), each point checked against the
  constraints and the objective.
- `gns(result, index)`: for a non-commutative problem with a flat moment
  matrix, matrices for the operators and a state vector that reproduce the
  moments (the Gelfand-Naimark-Segal construction), checked by evaluating the
  objective on them.
- `certificate(result)`: the dual certificate of the bound, objective minus
  bound as a sum of Gram forms (sums of squares), localising terms and
  multiples of the moment constraints, modulo the rules, from the dual data
  of the solve; the identity is recomputed coefficient by coefficient.

numpy and scipy come with the ``solve`` extra and are imported when a
function runs. See ``docs/extraction.md`` for the mathematics and examples.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Sequence, Tuple

from kalvorin._sums import tree_sum

__all__ = [
    "DEFAULT_RTOL",
    "ExtractionError",
    "NotFlatError",
    "TruncationRank",
    "FlatnessReport",
    "rank_report",
    "rank_reports",
    "Atoms",
    "extract_atoms",
    "GNSModel",
    "gns",
    "Certificate",
    "GramTerm",
    "EqualityTerm",
    "MomentTerm",
    "certificate",
]

#: Default relative rank tolerance: a singular value of a truncated moment
#: matrix counts when it exceeds this fraction of the largest one. Interior
#: point solutions at the solvers' default accuracy leave the singular values
#: that should vanish around 1e-12 to 1e-7 of the largest; the values that
#: carry the rank are rarely below 1e-4 of it.
DEFAULT_RTOL = 1e-6


class ExtractionError(ValueError):
    """The analysis cannot be carried out on this result; the message says
    why."""


class NotFlatError(ExtractionError):
    """The moment matrix does not satisfy the flat-extension condition at any
    degree that could be judged, so no atoms or operators can be read off.
    `report` is the `FlatnessReport` that says what the ranks are."""

    def __init__(self, message, report):
        super().__init__(message)
        self.report = report


# ---------------------------------------------------------------------------
# Optional dependencies


def _numpy():
    try:
        import numpy
    except ImportError as exc:
        raise _not_installed("numpy") from exc
    return numpy


def _scipy_linalg():
    _numpy()
    try:
        import scipy.linalg
        import scipy.linalg.lapack  # noqa: F401
    except ImportError as exc:
        raise _not_installed("scipy") from exc
    return scipy.linalg


def _not_installed(name):
    message = (
        f"kalvorin.extraction needs the Python package '{name}', not installed; install the solve extra: "
        "pip install '.[solve]' from a source checkout"
    )
    try:
        from kalvorin.sdp import SolverNotInstalledError
    except ImportError:  # pragma: no cover - the module itself needs the extra
        return ImportError(message)
    return SolverNotInstalledError(message)


# ---------------------------------------------------------------------------
# Monomials


def _key(monomial):
    """A dictionary key for a monomial. Monomial objects cannot be keys:
    `==` between them builds a constraint object, which is always true, so a
    dict would merge monomials whose hashes collide. The text hides the moment
    matrix index and the operator flags, hence the index and the hash."""
    return (int(monomial.moment_matrix_id), str(monomial), hash(monomial))


def _is_noncommutative(monomial):
    from kalvorin.polynomials import NonCommutativeMonomial, NonCommutativeOperator

    return isinstance(monomial, (NonCommutativeMonomial, NonCommutativeOperator))


def _terms(value):
    """(monomial, coefficient) pairs of a rewritten monomial or polynomial."""
    if hasattr(value, "as_dict"):
        return list(value.as_dict().items())
    return [(value, 1.0)]


class _Alphabet:
    """The generating set of one moment matrix, its rows by monomial, and the
    letters (operators or variables) its monomials are words in.

    A monomial is split into letters by reading its text, then checked by
    multiplying the letters back together and comparing with the monomial, so
    a text that could be read two ways is caught rather than misread."""

    def __init__(self, relaxation, index, variables=None):
        np = _numpy()
        sets = relaxation.generating_sets
        if index not in sets:
            raise ExtractionError(
                f"the relaxation has no moment matrix of index {index} (indices: {sorted(sets)})"
            )
        self.relaxation = relaxation
        self.index = index
        self.monomials = list(sets[index])
        self.degrees = np.array([len(m) for m in self.monomials], dtype=int)
        self.rows = {_key(m): i for i, m in enumerate(self.monomials)}
        self.noncommutative = bool(self.monomials) and _is_noncommutative(self.monomials[0])
        if variables is None:
            letters = [m for m in self.monomials if len(m) == 1]
        else:
            letters = [v**1 for v in variables]
            for v in letters:
                if v.moment_matrix_id != index:
                    raise ExtractionError(f"the variable {v} belongs to moment matrix {v.moment_matrix_id}, not {index}")
        known = {_key(m) for m in letters}
        for m in list(letters):
            adjoint = m.adjoint()
            if _key(adjoint) not in known:
                known.add(_key(adjoint))
                letters.append(adjoint)
        self.letters = letters
        self.letter_keys = [_key(m) for m in letters]
        self._position = {k: i for i, k in enumerate(self.letter_keys)}
        texts = [str(m) for m in letters]
        if len(set(texts)) != len(texts):
            raise ExtractionError(
                "two letters of moment matrix {} print alike ({}); pass `variables` explicitly".format(
                    index, ", ".join(sorted(t for t in texts if texts.count(t) > 1))
                )
            )
        self._texts = sorted(((t, i) for i, t in enumerate(texts)), key=lambda item: -len(item[0]))
        self._words: Dict[tuple, tuple] = {}

    def adjoint_letter(self, i):
        return self._position[_key(self.letters[i].adjoint())]

    def is_self_adjoint(self, i):
        return self.adjoint_letter(i) == i

    def word(self, monomial):
        """The letters of a monomial: a tuple of letter positions in word
        order (non-commutative) or of exponents per letter (commutative)."""
        key = _key(monomial)
        cached = self._words.get(key)
        if cached is not None:
            return cached
        word = self._parse(monomial)
        self._words[key] = word
        return word

    def _parse(self, monomial):
        text = str(monomial)
        if len(monomial) == 0:
            return () if self.noncommutative else (0,) * len(self.letters)
        factors = []
        position = 0
        while position < len(text):
            for letter_text, i in self._texts:
                if text.startswith(letter_text, position):
                    position += len(letter_text)
                    break
            else:
                raise self._unreadable(monomial)
            power = 1
            if not self.noncommutative and text.startswith("^", position):
                end = position + 1
                while end < len(text) and text[end].isdigit():
                    end += 1
                if end > position + 1:
                    power = int(text[position + 1 : end])
                    position = end
            factors.extend([i] * power)
        rebuilt = self.letters[factors[0]] ** 1
        for i in factors[1:]:
            rebuilt = rebuilt * self.letters[i]
        if _key(rebuilt) != _key(monomial):
            raise self._unreadable(monomial)
        if self.noncommutative:
            return tuple(factors)
        exponents = [0] * len(self.letters)
        for i in factors:
            exponents[i] += 1
        return tuple(exponents)

    def _unreadable(self, monomial):
        return ExtractionError(
            f"cannot write the monomial {monomial} as a product of the letters "
            f"{', '.join(str(m) for m in self.letters) or '(none)'} of moment matrix {self.index}; "
            "pass `variables` with every operator of the problem"
        )

    def closed(self, t):
        """Whether the generating monomials of degree <= t are closed under
        multiplication by every letter, modulo the rules."""
        if not self.letters:
            return False
        order = sorted((i for i in range(len(self.monomials)) if self.degrees[i] <= t), key=lambda i: -self.degrees[i])
        for i in order:
            for letter in self.letters:
                terms = self.rewritten_terms(letter * self.monomials[i])
                if terms is None or any(self.degrees[row] > t for row, _ in terms):
                    return False
        return True

    def rewritten_terms(self, product):
        """The rewritten form of a product as (row, coefficient) pairs, or
        None when one of its monomials is not a row of the moment matrix."""
        out = []
        for monomial, coefficient in _terms(self.relaxation.rewrite(product)):
            row = self.rows.get(_key(monomial))
            if row is None:
                return None
            out.append((row, coefficient))
        return out


# ---------------------------------------------------------------------------
# Ranks and flatness


@dataclass
class TruncationRank:
    """The moment matrix truncated to the generating monomials of degree
    <= `degree` (`size` rows). `rank` is None when the truncation holds an
    undetermined (nan) entry; then `singular_values` is None too."""

    degree: int
    size: int
    rank: Optional[int]
    singular_values: Any  # numpy array, descending, or None
    tolerance: Optional[float]  # absolute threshold the singular values were compared with

    @property
    def determined(self):
        return self.rank is not None

    @property
    def gap(self):
        """sigma_rank / sigma_(rank+1): how clearly the rank stands out
        (inf when the truncation has full rank or the next value is 0)."""
        if self.rank is None:
            return None
        s = self.singular_values
        if self.rank == 0 or self.rank >= len(s) or s[self.rank] == 0:
            return math.inf
        return float(s[self.rank - 1] / s[self.rank])


@dataclass
class FlatnessReport:
    """Ranks of the degree truncations M_0, M_1, ... of one moment matrix and
    the flat-extension test rank M_t == rank M_(t-step).

    `truncations[t]` describes M_t. `step` is the d of the test: the largest
    ceil(deg g / 2) over the operator constraints g of this moment matrix, and
    at least 1. `flat_degrees` lists every t >= step at which both M_t and
    M_(t-step) are determined and their ranks agree; `flat_degree` is the
    largest of them (None when there is none). `undetermined` names the
    generating monomials whose rows hold an undetermined (nan) entry
    (they meet one in a column of no higher degree); the truncations that
    contain them cannot be judged. `objective_half_degree` is
    ceil(deg f / 2) for the part f of the objective on this moment matrix;
    `certifies_optimum` says that the condition holds at some degree
    t >= max(step, objective_half_degree), which makes the relaxation exact
    with the optimum attained (Curto-Fialkow; Henrion-Lasserre; for
    non-commutative problems Pironio-Navascues-Acin).

    `closed_degrees` lists the t at which the generating monomials of degree
    <= t are closed under multiplication by every operator (variable) of
    the moment matrix modulo the rules: every product rewrites to a
    combination of them, as with Pauli rules or x^2 = 1. Then M_t is its own
    flat extension (the truncation of degree t + 1 has no new rows), so such
    a t is flat as well when the moment matrix has no operator constraints,
    or when rank M_t == rank M_(t-step) besides; it is listed in
    `flat_degrees` and certifies the optimum whatever the degree."""

    index: int
    size: int
    step: int
    rtol: float
    truncations: List[TruncationRank]
    flat_degrees: List[int]
    undetermined: List[str]
    objective_half_degree: int
    status: str = ""
    closed_degrees: List[int] = field(default_factory=list)
    closed_flat_degrees: List[int] = field(default_factory=list)

    @property
    def flat(self):
        return bool(self.flat_degrees)

    @property
    def flat_degree(self):
        return self.flat_degrees[-1] if self.flat_degrees else None

    @property
    def rank(self):
        """The rank at the largest flat degree, or None."""
        t = self.flat_degree
        return None if t is None else self.truncations[t].rank

    @property
    def ranks(self):
        """rank M_t for t = 0, 1, ... (None where undetermined)."""
        return [trunc.rank for trunc in self.truncations]

    @property
    def certifies_optimum(self):
        low = max(self.step, self.objective_half_degree)
        return bool(self.closed_flat_degrees) or any(t >= low for t in self.flat_degrees)

    def verdict(self):
        """One line: flat at which degree, or why not."""
        if self.flat:
            t = self.flat_degree
            if t in self.closed_flat_degrees:
                return (
                    f"flat: the monomials of degree <= {t} are closed under the operators modulo the rules, "
                    f"so M_{t} (rank {self.truncations[t].rank}) is its own flat extension"
                )
            return (
                f"flat: rank M_{t} = rank M_{t - self.step} = {self.truncations[t].rank}"
                + ("" if self.certifies_optimum else f" (below degree {max(self.step, self.objective_half_degree)}, "
                   "which certifying the optimum needs)")
            )
        judged = [trunc for trunc in self.truncations if trunc.determined]
        if len(judged) <= self.step or self.truncations[self.step].rank is None:
            return (
                f"cannot be judged: the truncations of degree >= {self.step} "
                + ("hold undetermined moments" if self.undetermined else "do not exist at this level")
            )
        pairs = ", ".join(
            f"rank M_{t} = {self.truncations[t].rank} > rank M_{t - self.step} = {self.truncations[t - self.step].rank}"
            for t in range(self.step, len(self.truncations))
            if self.truncations[t].determined and self.truncations[t - self.step].determined
        )
        return f"not flat: {pairs}"

    def __str__(self):
        lines = [
            f"moment matrix {self.index} ({self.size} x {self.size}): flatness step d = {self.step}, "
            f"rank tolerance {self.rtol:g} x largest singular value"
        ]
        if self.status and self.status != "optimal":
            lines.append(f"solver status: {self.status}")
        lines.append("   t  size  rank  singular values (| marks the rank)")
        for trunc in self.truncations:
            if trunc.rank is None:
                lines.append(f"{trunc.degree:4d} {trunc.size:5d}     -  undetermined entries")
                continue
            shown = [f"{v:.3g}" for v in trunc.singular_values[:12]]
            if trunc.rank < len(shown):
                shown.insert(trunc.rank, "|")
            more = " ..." if len(trunc.singular_values) > 12 else ""
            lines.append(f"{trunc.degree:4d} {trunc.size:5d} {trunc.rank:5d}  {' '.join(shown)}{more}")
        if self.undetermined:
            shown = ", ".join(self.undetermined[:8]) + (" ..." if len(self.undetermined) > 8 else "")
            lines.append(f"undetermined rows: {shown}")
        lines.append(self.verdict())
        return "\n".join(lines)


def _moments_or_raise(result):
    if getattr(result, "moments", None) is None:
        status = getattr(result, "status", "unknown")
        raise ExtractionError(f"the result holds no moments: the solver finished with status '{status}'")
    relaxation = getattr(result, "relaxation", None)
    if relaxation is None:
        raise ExtractionError("the result does not carry its relaxation")
    return relaxation


def _step(relaxation, index):
    degrees = [p.degree() for group in (relaxation.equalities, relaxation.inequalities) for p in group.get(index, [])]
    return max([1] + [(d + 1) // 2 for d in degrees])


def _objective_half_degree(relaxation, index):
    part = relaxation.objective.by_moment_matrix_id().get(index)
    return 0 if part is None else (part.degree() + 1) // 2


def _singular_values(np, matrix):
    return np.linalg.svd(matrix, compute_uv=False)


def _flatness(result, index, rtol, step):
    """The report and the numeric moment matrix (rows in generating-set order)."""
    np = _numpy()
    relaxation = _moments_or_raise(result)
    alphabet = _Alphabet(relaxation, index)
    matrix = np.asarray(result.moment_matrix(index))
    if matrix.shape != (len(alphabet.monomials),) * 2:
        raise ExtractionError(
            f"moment matrix {index} is {matrix.shape[0]} x {matrix.shape[1]} but its generating set has "
            f"{len(alphabet.monomials)} monomials"
        )
    if not rtol > 0:
        raise ValueError(f"rtol must be positive, got {rtol}")
    if step is None:
        step = _step(relaxation, index)
    elif int(step) != step or step < 1:
        raise ValueError(f"step must be a positive integer, got {step}")
    step = int(step)
    missing = np.isnan(matrix.real) | np.isnan(matrix.imag) if np.iscomplexobj(matrix) else np.isnan(matrix)
    degrees = alphabet.degrees
    # A row spoils the truncations from its own degree up when it meets an
    # undetermined entry in a column of no higher degree.
    bad_rows = (missing & (degrees[None, :] <= degrees[:, None])).any(axis=1)
    truncations = []
    top = int(degrees.max()) if degrees.size else 0
    for t in range(top + 1):
        rows = np.flatnonzero(degrees <= t)
        if bad_rows[rows].any():
            truncations.append(TruncationRank(t, int(rows.size), None, None, None))
            continue
        values = _singular_values(np, matrix[np.ix_(rows, rows)])
        tolerance = rtol * float(values[0]) if values.size else 0.0
        rank = int(np.count_nonzero(values > tolerance))
        truncations.append(TruncationRank(t, int(rows.size), rank, values, tolerance))
    flat = [
        t
        for t in range(step, top + 1)
        if truncations[t].determined
        and truncations[t - step].determined
        and truncations[t].rank == truncations[t - step].rank
    ]
    closed = [t for t in range(top + 1) if truncations[t].determined and alphabet.closed(t)]
    constrained = any(group.get(index) for group in (relaxation.equalities, relaxation.inequalities))
    closed_flat = [t for t in closed if not constrained or t in flat]
    flat = sorted(set(flat) | set(closed_flat))
    report = FlatnessReport(
        index=index,
        size=len(alphabet.monomials),
        step=step,
        rtol=rtol,
        truncations=truncations,
        flat_degrees=flat,
        undetermined=[str(alphabet.monomials[i]) for i in np.flatnonzero(bad_rows)],
        objective_half_degree=_objective_half_degree(relaxation, index),
        status=str(getattr(result, "status", "")),
        closed_degrees=closed,
        closed_flat_degrees=closed_flat,
    )
    return report, matrix, alphabet


def rank_report(result, index=0, *, rtol=DEFAULT_RTOL, step=None) -> FlatnessReport:
    """Ranks and flatness of the moment matrix of one index of a solved
    relaxation.

    The rows of moment matrix `index` are the monomials of
    ``result.relaxation.generating_sets[index]`` in that order (row i, column
    j holds the moment of g_i^dagger g_j). For every degree t from 0 to the
    largest degree in the generating set, M_t is the principal submatrix on
    the generating monomials of degree <= t (degree: `len` of the rewritten
    monomial). Its numerical rank is the number of singular values above
    ``rtol`` times the largest singular value of M_t; all singular values are
    in the report, so a rank can be read with another threshold.

    The flat-extension condition is rank M_t == rank M_(t-d), with d =
    `step`: by default the largest ceil(deg g / 2) over the operator
    constraints g of this moment matrix, and 1 without constraints
    (substitution rules count as equalities of degree 2). Pass `step` when
    the substitutions include rules of higher degree.

    A truncation that holds an undetermined moment (nan: a moment that the
    solver's facial reduction removed because nothing bounds it, typically
    in the top-degree block) is reported with rank None and not judged; the
    largest truncation free of nan is the last one that is.

    Raises `ExtractionError` when the result holds no moments (the solve
    did not finish with an optimum) or has no moment matrix of that index.
    """
    return _flatness(result, index, rtol, step)[0]


def rank_reports(result, *, rtol=DEFAULT_RTOL, step=None) -> Dict[int, FlatnessReport]:
    """`rank_report` for every moment matrix of the relaxation, keyed by
    moment matrix index."""
    relaxation = _moments_or_raise(result)
    return {index: rank_report(result, index, rtol=rtol, step=step) for index in relaxation.generating_sets}


def _require_flat(report, what):
    if not report.flat:
        raise NotFlatError(
            f"{what} needs a flat moment matrix; moment matrix {report.index} is {report.verdict()}. "
            "A higher relaxation level often makes it flat (see rank_report for the singular values).",
            report,
        )
    return report.flat_degree


def _factor(np, matrix, rank):
    """A factor V with V V^H = matrix, from its `rank` largest eigenvalues."""
    values, vectors = np.linalg.eigh(matrix)
    order = np.argsort(values)[::-1][:rank]
    values = np.clip(values[order], 0.0, None)
    return vectors[:, order], values


# ---------------------------------------------------------------------------
# Atoms of commutative problems


@dataclass
class Atoms:
    """Points and weights of a finitely atomic measure whose moments are
    those of the solved relaxation.

    `variables` are the coordinates (monomial objects, in the order of
    `names`); `points` is an (r, n) array, one atom per row, and `weights` its
    r weights (they sum to the moment of the identity, 1 under the default
    normalisation). `objective_values[k]` is the objective (the part of this
    moment matrix) at point k and `value` the relaxation's value of that
    part (the optimum itself when the objective lives on this moment matrix
    alone); `gaps[k]` is their difference in the direction of the
    optimisation (objective minus value when minimising, value minus
    objective when maximising). The relaxation's value bounds the optimum, so
    for a feasible point the gap is >= 0 up to the solver's accuracy, and a
    gap ~0 proves the point globally optimal.
    `inequality_values` and `equality_values` are (r, m) arrays of the
    operator constraints at each point, `feasible[k]` says that every
    inequality is >= -tol and every equality within tol, and `optimal[k]`
    that moreover |gap| <= tol * max(1, |value|). `moment_residual` is the
    largest deviation between the moment matrix truncation used and the
    moments of the extracted measure."""

    index: int
    degree: int
    variables: list
    names: List[str]
    points: Any
    weights: Any
    objective_values: Any
    gaps: Any
    inequality_values: Any
    equality_values: Any
    feasible: Any
    optimal: Any
    moment_residual: float
    value: float
    tol: float
    report: FlatnessReport = field(repr=False)

    def __len__(self):
        return len(self.weights)

    def __iter__(self):
        return iter(zip(self.points, self.weights))

    def point_dicts(self):
        """Each point as {variable text: coordinate}."""
        return [dict(zip(self.names, (float(v) for v in point))) for point in self.points]

    def __str__(self):
        lines = [f"{len(self)} atom(s) from M_{self.degree} of moment matrix {self.index}, moment residual "
                 f"{self.moment_residual:.2g}"]
        for k, (point, weight) in enumerate(self):
            coords = ", ".join(f"{n} = {float(v):+.8g}" for n, v in zip(self.names, point))
            flags = ("feasible" if self.feasible[k] else "INFEASIBLE") + (", optimal" if self.optimal[k] else "")
            lines.append(
                f"  weight {float(weight):.6g}: {coords}; objective {float(self.objective_values[k]):.10g} "
                f"(gap {float(self.gaps[k]):.2g}; {flags})"
            )
        return "\n".join(lines)


def _pivot_rows(np, factor, rank, tol):
    """Greedy choice, in row order (lowest degree first), of `rank` rows of
    the factor spanning its row space: a row is taken when the part of it
    outside the span of the rows taken before exceeds `tol` times its norm."""
    chosen = []
    basis = np.zeros((0, factor.shape[1]), dtype=factor.dtype)
    for i, row in enumerate(factor):
        norm = np.linalg.norm(row)
        if norm == 0:
            continue
        residual = row - (row @ basis.conj().T) @ basis if basis.shape[0] else row
        size = np.linalg.norm(residual)
        if size > tol * norm:
            chosen.append(i)
            basis = np.vstack([basis, residual / size])
            if len(chosen) == rank:
                break
    return chosen


def _ordered_schur(np, linalg, matrix):
    """Schur form Q^T N Q = T with the eigenvalues ascending along the
    diagonal: real when every eigenvalue is real, complex otherwise."""
    lapack = linalg.lapack
    T, Q = linalg.schur(matrix, output="real")
    n = T.shape[0]
    if n > 1 and np.any(np.abs(np.diag(T, -1)) > 0):
        T, Q = linalg.schur(matrix.astype(complex), output="complex")
        swap = lapack.ztrexc
    else:
        swap = lapack.dtrexc
    for k in range(n - 1):
        diagonal = np.diag(T)
        j = k + int(np.argmin(diagonal[k:].real))
        if j != k:
            T, Q, info = swap(T, Q, j + 1, k + 1)
            if info != 0:  # pragma: no cover - LAPACK refuses only ill-conditioned swaps
                break
    return T, Q


def _part_value(result, part):
    """The relaxation's value of the part of the objective on one moment
    matrix: its whole value when the objective lives on that matrix alone."""
    if part is None:
        return 0.0
    relaxation = result.relaxation
    if len(relaxation.objective.by_moment_matrix_id()) == 1:
        return float(result.value)
    return float(complex(result.expectation(part)).real)


def _evaluate_commutative(np, alphabet, polynomial, points):
    """Values of a commutative polynomial at the rows of `points`."""
    total = np.zeros(points.shape[0], dtype=complex)
    for monomial, coefficient in polynomial.as_dict().items():
        exponents = np.array(alphabet.word(monomial))
        total += complex(coefficient) * np.prod(points ** exponents, axis=1)
    return total


def extract_atoms(
    result,
    index=0,
    *,
    rtol=DEFAULT_RTOL,
    step=None,
    seed=0,
    pivot_tol=1e-4,
    tol=1e-5,
    variables=None,
) -> Atoms:
    """The minimisers of a commutative problem, read off a flat moment
    matrix (the Henrion-Lasserre method).

    With M_t the largest flat truncation of moment matrix `index` (see
    `rank_report`; `rtol` and `step` are passed on) and r its rank:

    1. M_t = V V^T with V of r columns, from the eigenvectors of the r
       largest eigenvalues.
    2. Column echelon form U = V V[B]^-1, where B are r rows of V chosen
       greedily in order of degree (a row is taken when its part outside the
       span of the rows before exceeds `pivot_tol` times its norm): for each
       atom x, the vector of the row monomials at x is U times the vector
       w(x) of the basis monomials B at x. Flatness puts B in degree < t.
    3. For each variable x_i the multiplication matrix N_i (r x r): its row
       k is the row of U of the monomial x_i b_k (rewritten), so that
       x_i w(x) = N_i w(x) at every atom.
    4. N = sum_i c_i N_i with random weights c (a numpy generator seeded
       with `seed`, weights positive and summing to one), and its Schur
       decomposition N = Q T Q^T with the eigenvalues ascending. The N_i
       commute and share N's Schur vectors, so the coordinates of atom k are
       x_i = q_k^T N_i q_k.
    5. The weights solve sum_k w_k m(x_k) = <m> over the row monomials m of
       M_t (least squares).

    Each point is then checked against the operator constraints of this
    moment matrix (inequalities >= -tol, equalities within tol) and the
    objective (`gaps`), and the measure against M_t (`moment_residual`).

    The variables are the monomials of degree 1 in the generating set, or
    `variables` (operators of this moment matrix) when given. They must be
    real (``generate_commutative_variables(..., real=True)``); for complex
    variables use `gns`, whose commuting matrices carry the points as joint
    eigenvalues.

    Raises `NotFlatError` when no truncation is flat, `ExtractionError` for
    a non-commutative relaxation, complex variables, a product x_i b_k that
    is not a row of M_t, or a result without moments.
    """
    np = _numpy()
    linalg = _scipy_linalg()
    report, matrix, alphabet = _flatness(result, index, rtol, step)
    if alphabet.noncommutative:
        raise ExtractionError("extract_atoms is for commutative problems; use gns() for non-commutative ones")
    if variables is not None:
        alphabet = _Alphabet(alphabet.relaxation, index, variables)
    for i, letter in enumerate(alphabet.letters):
        if not alphabet.is_self_adjoint(i):
            raise ExtractionError(
                f"extract_atoms needs real variables, and {letter} is not real; use gns() for complex variables"
            )
    if not alphabet.letters:
        raise ExtractionError(f"moment matrix {index} has no variables (level 0?)")
    t = _require_flat(report, "extract_atoms")
    if np.iscomplexobj(matrix):
        if np.abs(matrix.imag).max() > 1e-9 * max(1.0, np.abs(matrix).max()):
            raise ExtractionError(f"moment matrix {index} has non-real moments, which no real measure has")
        matrix = matrix.real
    rows = np.flatnonzero(alphabet.degrees <= t)
    rows = rows[np.argsort(alphabet.degrees[rows], kind="stable")]
    local = {int(row): k for k, row in enumerate(rows)}
    M = matrix[np.ix_(rows, rows)]
    r = report.truncations[t].rank

    vectors, values = _factor(np, M, r)
    V = vectors * np.sqrt(values)
    pivots = _pivot_rows(np, V, r, pivot_tol)
    if len(pivots) < r:
        raise ExtractionError(
            f"found only {len(pivots)} independent rows of the rank-{r} factor of M_{t}; "
            "try a smaller pivot_tol or a larger rtol"
        )
    basis = [alphabet.monomials[rows[p]] for p in pivots]
    if t not in report.closed_flat_degrees and max(len(b) for b in basis) >= t:
        raise ExtractionError(
            f"the monomial basis reaches degree {max(len(b) for b in basis)} of M_{t}; the ranks are too close to call"
        )
    U = V @ np.linalg.inv(V[pivots])

    n = len(alphabet.letters)
    multipliers = []
    for letter in alphabet.letters:
        N = np.zeros((r, r))
        for k, b in enumerate(basis):
            terms = alphabet.rewritten_terms(letter * b)
            if terms is None or any(row not in local for row, _ in terms):
                raise ExtractionError(
                    f"the product {letter} * {b} is not among the rows of M_{t} of moment matrix {index}"
                )
            for row, coefficient in terms:
                N[k] += float(np.real(coefficient)) * U[local[row]]
        multipliers.append(N)
    rng = np.random.default_rng(seed)
    c = rng.random(n) + 0.1
    c /= c.sum()
    _, Q = _ordered_schur(np, linalg, sum(ci * Ni for ci, Ni in zip(c, multipliers)))
    points = np.array([[np.real(np.vdot(Q[:, k], N @ Q[:, k])) for N in multipliers] for k in range(r)])

    # Row monomials at every point: A[m, k] = m(x_k).
    exponents = np.array([alphabet.word(alphabet.monomials[row]) for row in rows])
    A = np.prod(points[None, :, :] ** exponents[:, None, :], axis=2)
    weights = np.linalg.lstsq(A, M[:, 0], rcond=None)[0]
    residual = float(np.abs((A * weights) @ A.T - M).max())

    relaxation = alphabet.relaxation
    sense = getattr(result, "sense", "minimize")
    objective = relaxation.objective.by_moment_matrix_id().get(index)
    value = _part_value(result, objective)
    if objective is None:
        objective_values = np.zeros(r)
    else:
        objective_values = _evaluate_commutative(np, alphabet, objective, points).real
    gaps = objective_values - value if sense == "minimize" else value - objective_values
    ineq = [_evaluate_commutative(np, alphabet, p, points).real for p in relaxation.inequalities.get(index, [])]
    eq = [_evaluate_commutative(np, alphabet, p, points) for p in relaxation.equalities.get(index, [])]
    inequality_values = np.array(ineq).T.reshape(r, len(ineq))
    equality_values = np.array(eq).T.reshape(r, len(eq))
    feasible = np.all(inequality_values >= -tol, axis=1) & np.all(np.abs(equality_values) <= tol, axis=1)
    optimal = feasible & (np.abs(gaps) <= tol * max(1.0, abs(value)))
    return Atoms(
        index=index,
        degree=t,
        variables=list(alphabet.letters),
        names=[str(m) for m in alphabet.letters],
        points=points,
        weights=weights,
        objective_values=objective_values,
        gaps=gaps,
        inequality_values=inequality_values,
        equality_values=equality_values,
        feasible=feasible,
        optimal=optimal,
        moment_residual=residual,
        value=value,
        tol=tol,
        report=report,
    )


# ---------------------------------------------------------------------------
# GNS construction


@dataclass
class GNSModel:
    """Operators on a finite-dimensional space and a state vector whose
    moments are those of the solved relaxation: <state| X_(w) |state> equals
    the moment of the word w for every entry of the flat truncation M_t used.

    `operators` are the letters (monomial objects: each operator of the
    moment matrix and, for a non-hermitian one, its adjoint) and `matrices`
    their `dimension` x `dimension` matrices, in the same order; `state` is
    the vector (its squared norm is the moment of the identity, 1 under the
    default normalisation).

    Checks: `moment_residual` is the largest deviation between M_t and the
    Gram matrix of the vectors X_(w) state; `adjoint_residual` the largest
    deviation between the matrix of an operator's adjoint and the conjugate
    transpose of the operator's matrix; `objective_value` the objective (the
    part of this moment matrix) evaluated on the model, to compare with
    `value`, the relaxation's value of that part, and
    `inequality_min_eigenvalues` / `equality_norms` the smallest eigenvalue of
    the Hermitian part of each operator inequality p(X) and the spectral norm
    of each operator equality p(X) on the whole space."""

    index: int
    degree: int
    dimension: int
    operators: list
    names: List[str]
    matrices: list
    state: Any
    moment_residual: float
    adjoint_residual: float
    objective_value: Optional[complex]
    value: float
    inequality_min_eigenvalues: List[float]
    equality_norms: List[float]
    report: FlatnessReport = field(repr=False)
    _alphabet: Any = field(default=None, repr=False)

    def matrix(self, monomial):
        """The matrix of a monomial or operator of this moment matrix: the
        product of its letters' matrices, left to right."""
        np = _numpy()
        monomial = monomial**1 if not hasattr(monomial, "as_dict") else monomial
        if monomial.moment_matrix_id != self.index:
            raise ExtractionError(f"{monomial} belongs to moment matrix {monomial.moment_matrix_id}, not {self.index}")
        word = self._alphabet.word(monomial)
        out = np.eye(self.dimension, dtype=self.matrices[0].dtype if self.matrices else float)
        if self._alphabet.noncommutative:
            for i in word:
                out = out @ self.matrices[i]
        else:
            for i, power in enumerate(word):
                for _ in range(power):
                    out = out @ self.matrices[i]
        return out

    def operator(self, polynomial):
        """The matrix of a polynomial of this moment matrix's operators."""
        np = _numpy()
        out = np.zeros((self.dimension, self.dimension), dtype=complex)
        for monomial, coefficient in _terms(polynomial):
            out = out + complex(coefficient) * self.matrix(monomial)
        return out

    def evaluate(self, polynomial):
        """<state| p(X) |state>: a float when the imaginary part vanishes to
        rounding, else a complex."""
        np = _numpy()
        value = complex(np.vdot(self.state, self.operator(polynomial) @ self.state))
        return value.real if abs(value.imag) <= 1e-12 * max(1.0, abs(value)) else value

    def __str__(self):
        lines = [
            f"GNS model of dimension {self.dimension} from M_{self.degree} of moment matrix {self.index}: "
            f"moment residual {self.moment_residual:.2g}, adjoint residual {self.adjoint_residual:.2g}"
        ]
        if self.objective_value is not None:
            lines.append(f"objective on the model {self.objective_value:.10g} (relaxation value {self.value:.10g})")
        return "\n".join(lines)


def gns(result, index=0, *, rtol=DEFAULT_RTOL, step=None, variables=None) -> GNSModel:
    """Operators and a state attaining the moments of a flat moment matrix
    (the Gelfand-Naimark-Segal construction).

    With M_t the largest flat truncation of moment matrix `index` (see
    `rank_report`; `rtol` and `step` are passed on), flatness gives
    rank M_(t-1) = rank M_t = r. The moments define vectors v_w, one per
    generating monomial w of degree <= t, with <v_u, v_w> = M[u, w] (the
    moment of u^dagger w); those of degree <= t-1 span an r-dimensional
    space H, and flatness puts the v_w of degree t in H too. Then:

    1. M_(t-1) = Q L Q^H (r largest eigenvalues) gives coordinates
       v_w = L^(1/2) Q^H e_w in C^r (R^r for a real-valued relaxation).
    2. For each letter x (every operator, and the adjoint of a non-hermitian
       one), X_x is the matrix with X_x v_w = v_(x w) for the w of degree
       <= t-1; the coordinates of v_(x w) come from its inner products with
       the v_u, the entries M[u, x w] of the column of the (rewritten)
       product x w.
    3. The state is v_I, the vector of the identity.

    When M_t is flat by closure (its monomials are closed under the
    operators modulo the rules, see `FlatnessReport.closed_degrees`), the
    same steps run with t in place of t-1: the operators act on the span of
    all the v_w of degree <= t.

    The result is checked: the Gram matrix of the vectors X_(w) state against
    M_t, the matrices of adjoint letters against conjugate transposes, the
    objective and the operator constraints evaluated on the matrices.

    Refuses with `NotFlatError` when no truncation is flat (a higher level
    often helps: CHSH, for one, is flat at level 3, not at 1 or 2), and with
    `ExtractionError` when a needed product is not a row of the moment matrix
    or the result holds no moments. Commutative problems are accepted too:
    the matrices then commute, and their joint eigenvalues are the atoms.
    """
    np = _numpy()
    report, matrix, alphabet = _flatness(result, index, rtol, step)
    if variables is not None:
        alphabet = _Alphabet(alphabet.relaxation, index, variables)
    if not alphabet.letters:
        raise ExtractionError(f"moment matrix {index} has no operators (level 0?)")
    t = _require_flat(report, "gns")
    real = not np.iscomplexobj(matrix)
    dtype = float if real else complex
    # A closed truncation is its own extension: the operators act on all of it.
    top = t if t in report.closed_flat_degrees else t - 1
    lower = np.flatnonzero(alphabet.degrees <= top)
    upper = np.flatnonzero(alphabet.degrees <= t)
    local = {int(row): k for k, row in enumerate(upper)}
    M_t = matrix[np.ix_(upper, upper)]
    position = [local[int(row)] for row in lower]
    M_low = M_t[np.ix_(position, position)]
    r = report.truncations[top].rank
    Q, lam = _factor(np, M_low, r)
    root = np.sqrt(lam)
    coordinates = (Q.conj().T * root[:, None])  # column w: v_w
    to_coordinates = Q.conj().T / root[:, None]  # inner products with the v_u -> coordinates

    matrices = []
    for letter in alphabet.letters:
        columns = np.zeros((len(lower), len(lower)), dtype=dtype)
        for k, row in enumerate(lower):
            w = alphabet.monomials[row]
            terms = alphabet.rewritten_terms(letter * w)
            if terms is None or any(rr not in local for rr, _ in terms):
                raise ExtractionError(
                    f"the product {letter} * {w} is not among the rows of M_{t} of moment matrix {index}"
                )
            for rr, coefficient in terms:
                columns[:, k] += (coefficient if not real else float(np.real(coefficient))) * M_t[position, local[rr]]
        images = to_coordinates @ columns  # coordinates of v_(x w), column per w
        matrices.append(images @ (Q / root[None, :]))
    state = to_coordinates @ M_low[:, 0]
    model = GNSModel(
        index=index,
        degree=t,
        dimension=r,
        operators=list(alphabet.letters),
        names=[str(m) for m in alphabet.letters],
        matrices=matrices,
        state=state,
        moment_residual=math.nan,
        adjoint_residual=0.0,
        objective_value=None,
        value=_part_value(result, alphabet.relaxation.objective.by_moment_matrix_id().get(index)),
        inequality_min_eigenvalues=[],
        equality_norms=[],
        report=report,
        _alphabet=alphabet,
    )

    vectors = np.array([model.matrix(alphabet.monomials[row]) @ state for row in upper]).T
    gram = vectors.conj().T @ vectors
    known = ~np.isnan(M_t.real if not real else M_t)
    model.moment_residual = float(np.abs(gram - M_t)[known].max()) if known.any() else math.nan
    model.adjoint_residual = max(
        float(np.abs(matrices[alphabet.adjoint_letter(i)] - X.conj().T).max()) for i, X in enumerate(matrices)
    )
    relaxation = alphabet.relaxation
    objective = relaxation.objective.by_moment_matrix_id().get(index)
    if objective is not None:
        model.objective_value = model.evaluate(objective)
    for p in relaxation.inequalities.get(index, []):
        P = model.operator(p)
        model.inequality_min_eigenvalues.append(float(np.linalg.eigvalsh((P + P.conj().T) / 2).min()))
    for p in relaxation.equalities.get(index, []):
        model.equality_norms.append(float(np.linalg.norm(model.operator(p), 2)))
    return model


# ---------------------------------------------------------------------------
# Dual certificates


class _Coefficients:
    """A real linear function of the moments in the relaxation's canonical
    coordinates: per canonical monomial mu the pair (a, b) with value
    sum a Re<mu> + b Im<mu>, as `split_into_real_and_imaginary_parts` gives
    the real part of a polynomial's moment."""

    def __init__(self, relaxation):
        self.relaxation = relaxation
        self.data: Dict[tuple, list] = {}

    def add_polynomial(self, polynomial, rewrite=True):
        """Adds Re <polynomial>. A product of generating monomials is
        rewritten by the relaxation's rules first, as the matrices' entries
        were; the objective and the moment constraints are read as the
        relaxation stores them, as the conic program reads them (a constraint
        that ties a moment to its adjoint's rewriting would vanish if
        rewritten again)."""
        rewritten = self.relaxation.rewrite(polynomial) if rewrite else polynomial
        if not hasattr(rewritten, "as_dict"):
            rewritten = 1.0 * rewritten if self.relaxation.is_real else (1 + 0j) * rewritten
        real, _ = self.relaxation.split_into_real_and_imaginary_parts(rewritten)
        for monomial, (a, b) in real.items():
            entry = self.data.setdefault(_key(monomial), [monomial, 0.0, 0.0])
            entry[1] += a
            entry[2] += b or 0.0

    def add_vector(self, moments, vector):
        """Adds the function x -> vector @ x of the conic program's variables."""
        for monomial, re, im in moments:
            entry = self.data.setdefault(_key(monomial), [monomial, 0.0, 0.0])
            entry[1] += float(vector[re])
            if im is not None:
                entry[2] += float(vector[im])

    def add(self, other, factor=1.0):
        for key, (monomial, a, b) in other.data.items():
            entry = self.data.setdefault(key, [monomial, 0.0, 0.0])
            entry[1] += factor * a
            entry[2] += factor * b

    def largest_difference(self, other):
        """(largest |difference| of a coefficient, its canonical monomial)."""
        worst, where = 0.0, None
        for key in set(self.data) | set(other.data):
            mine = self.data.get(key, [None, 0.0, 0.0])
            theirs = other.data.get(key, [None, 0.0, 0.0])
            difference = max(abs(mine[1] - theirs[1]), abs(mine[2] - theirs[2]))
            if difference > worst:
                worst, where = difference, mine[0] if mine[0] is not None else theirs[0]
        return worst, where

    def largest(self):
        return max((max(abs(a), abs(b)) for _, a, b in self.data.values()), default=0.0)


def _scalar(relaxation, value):
    return float(value.real if isinstance(value, complex) else value) if relaxation.is_real else complex(value)


@dataclass
class GramTerm:
    """sum_(a,b) W[a, b] g_b^dagger p g_a: a Gram form of the dual matrix W
    of a moment matrix (`kind` "moment", p = 1) or of the localising matrix
    of the operator inequality p >= 0 (`kind` "inequality", `constraint`
    p), over its generating monomials g (`monomials`, the rows of the
    matrix). W is Hermitian positive semidefinite up to the solver's
    accuracy, so the form is a sum of squares: sum_l lambda_l q_l^dagger p
    q_l over the eigenpairs (lambda_l, u_l) of W, q_l = sum_a u_l[a] g_a
    (`squares`)."""

    kind: str
    index: int
    position: int
    monomials: list
    matrix: Any
    constraint: Any = None
    _relaxation: Any = field(default=None, repr=False)

    @property
    def min_eigenvalue(self):
        np = _numpy()
        return float(np.linalg.eigvalsh(self.matrix)[0]) if self.matrix.size else 0.0

    def _product(self, b, a):
        left = self.monomials[b].adjoint()
        return left * self.monomials[a] if self.constraint is None else left * self.constraint * self.monomials[a]

    def _entries(self):
        np = _numpy()
        for a, b in zip(*np.nonzero(self.matrix)):
            yield _scalar(self._relaxation, self.matrix[a, b]) * self._product(b, a)

    def _pieces(self):
        """The form's real moment as rewritten polynomials. The matrix holds
        the rewritten product g_b^dagger p g_a at (b, a) for b <= a and its
        adjoint at (a, b), which under rules that are not closed under the
        adjoint may differ from the rewritten product g_a^dagger p g_b; so
        the pair counts twice the upper entry (Re W_ab <P> and Re W_ba
        <P^dagger> agree for a Hermitian W)."""
        np = _numpy()
        rewrite = self._relaxation.rewrite
        for a, b in zip(*np.nonzero(self.matrix)):
            if b <= a:
                factor = 1.0 if a == b else 2.0
                yield _scalar(self._relaxation, factor * self.matrix[a, b]) * rewrite(self._product(b, a))

    def polynomial(self):
        """The form as a polynomial, rewritten by the relaxation's rules
        (for reading; the identity is checked on the matrix's own entries)."""
        total = tree_sum(self._entries())
        if total is None:
            total = _scalar(self._relaxation, 0.0) * self.monomials[0]
        return self._relaxation.rewrite(total)

    def squares(self, rtol=1e-9):
        """[(lambda_l, q_l)] for the eigenvalues above `rtol` times the
        largest: the form is sum_l lambda_l q_l^dagger p q_l."""
        np = _numpy()
        values, vectors = np.linalg.eigh(self.matrix)
        top = float(values.max()) if values.size else 0.0
        out = []
        for k in np.argsort(values)[::-1]:
            if values[k] <= rtol * top or values[k] <= 0:
                break
            terms = [_scalar(self._relaxation, vectors[a, k]) * m for a, m in enumerate(self.monomials)
                     if vectors[a, k] != 0]
            out.append((float(values[k]), tree_sum(terms)))
        return out


@dataclass
class EqualityTerm:
    """sum_(i<=j) Y[i, j] g_i^dagger h g_j for the operator equality h = 0
    (`constraint`), from the multipliers of the entries of its localising
    matrix: Y[i, j] = y_re - i y_im for the multipliers of the real and
    imaginary parts of entry (i, j). Its moment vanishes wherever h = 0, so
    the term may have any sign."""

    index: int
    position: int
    monomials: list
    multipliers: Any
    constraint: Any
    _relaxation: Any = field(default=None, repr=False)

    def _entries(self):
        np = _numpy()
        for i, j in zip(*np.nonzero(self.multipliers)):
            product = self.monomials[i].adjoint() * self.constraint * self.monomials[j]
            yield _scalar(self._relaxation, complex(self.multipliers[i, j])) * product

    def _pieces(self):
        # Upper entries only (i <= j), rewritten as the localising matrix holds them.
        rewrite = self._relaxation.rewrite
        for piece in self._entries():
            yield rewrite(piece)

    def polynomial(self):
        """The term, Hermitian part (which has the same real moment), rewritten."""
        total = tree_sum(self._entries())
        if total is None:
            return None
        return self._relaxation.rewrite(0.5 * total + 0.5 * total.adjoint())


@dataclass
class MomentTerm:
    """multiplier * (p - value) for the moment constraint <p> == value
    (`kind` "equality") or <p> >= value (`kind` "inequality"), `number` its
    place in `relaxation.moment_equalities` or `.moment_inequalities`.

    For an equality the multiplier is y_re - i y_im (the multipliers of the
    real and imaginary parts of the constraint), of any sign; for an
    inequality it is the real multiplier t >= 0 of <p> >= value, and
    `imaginary_multiplier` is that of Im <p> == 0, giving the extra term
    -i y_im p. A normalisation <I> == 1 gives multiplier * (I - 1), which is
    zero as a polynomial: its multiplier is where the bound comes from."""

    kind: str
    number: int
    polynomial: Any
    value: complex
    multiplier: complex
    imaginary_multiplier: float = 0.0

    @property
    def share(self):
        """Re(multiplier * value): this constraint's part of the bound, which
        is s times the sum of the shares."""
        return (self.multiplier * self.value).real


@dataclass
class Certificate:
    """A dual certificate of the bound of a solved relaxation: the identity

        s (f - bound) = sum of `gram` forms + sum of `equalities` terms
                        + sum of `moments` terms + residual

    between polynomials, with s = +1 when minimising and -1 when maximising
    (bound - f on the right side's account), f the objective, constants read
    as multiples of the identity of their moment matrix, and "=" meaning
    equality modulo the relaxation's rules in the real part of the moment
    functional: both sides give the same coefficient pair (a, b) on every
    canonical monomial (the real part of
    `split_into_real_and_imaginary_parts`; in a real-valued relaxation a
    monomial and its adjoint share one real moment). The products
    g_b^dagger p g_a are taken as the matrices hold them: rewritten for
    b <= a, the adjoint of that for b > a; the objective and the moment
    constraints as the relaxation stores them.

    Why it certifies: under any state (or measure) that satisfies the
    problem's constraints, the Gram forms and the localising forms of the
    inequalities have non-negative expectation (their matrices are positive
    semidefinite), the equality terms and the moment-equality terms vanish,
    and the moment-inequality terms are non-negative; so s (<f> - bound) >=
    <residual>. `residual` is the solver's dual infeasibility, a linear
    function of the moments (`residual_coefficients`, largest
    `residual_max`), so the bound holds up to |<residual>|.

    `identity_error` is the largest coefficient by which the two sides,
    recomputed here through the algebra (products of generating monomials,
    rewriting, canonical lookup), differ; `check()` recomputes it.
    `min_eigenvalue` is the smallest eigenvalue over the dual matrices and
    `min_inequality_multiplier` the smallest multiplier of a moment
    inequality (both >= 0 up to the solver's accuracy)."""

    sense: str
    bound: float
    value: float
    objective: Any
    gram: List[GramTerm]
    equalities: List[EqualityTerm]
    moments: List[MomentTerm]
    residual_coefficients: Any = field(repr=False, default=None)
    residual_max: float = 0.0
    identity_error: float = math.nan
    identity_worst: Optional[str] = None
    _relaxation: Any = field(default=None, repr=False)
    _rows: Any = field(default=None, repr=False)

    @property
    def sign(self):
        return 1 if self.sense == "minimize" else -1

    @property
    def min_eigenvalue(self):
        return min((term.min_eigenvalue for term in self.gram), default=0.0)

    @property
    def min_inequality_multiplier(self):
        return min((term.multiplier.real for term in self.moments if term.kind == "inequality"), default=0.0)

    def check(self):
        """Recomputes both sides coefficient by coefficient and returns
        (largest difference, canonical monomial where it occurs)."""
        relaxation = self._relaxation
        left = _Coefficients(relaxation)
        left.add_polynomial(_scalar(relaxation, float(self.sign)) * self.objective, rewrite=False)
        right = _Coefficients(relaxation)
        for term in self.gram:
            for piece in term._pieces():
                right.add_polynomial(piece, rewrite=False)
        for term in self.equalities:
            for piece in term._pieces():
                right.add_polynomial(piece, rewrite=False)
        # The moment-constraint terms without their constants: s * bound on
        # the left and multiplier * value on the right stand on identities
        # and cancel by the definition of the bound, so the comparison is of
        # s f with the linear parts.
        for polynomial in self._rows:
            right.add_polynomial(polynomial, rewrite=False)
        right.add(self.residual_coefficients)
        error, where = left.largest_difference(right)
        self.identity_error = error
        self.identity_worst = None if where is None else str(where)
        return error, where

    def __str__(self):
        which = "bound - objective" if self.sign < 0 else "objective - bound"
        parts = [f"{len(self.gram)} Gram form(s)"]
        if self.equalities:
            parts.append(f"{len(self.equalities)} operator-equality term(s)")
        parts.append(f"{len(self.moments)} moment-constraint term(s)")
        return (
            f"certificate of the bound {self.bound:.10g} ({self.sense}, relaxation value {self.value:.10g}): "
            f"{which} = {' + '.join(parts)} + residual\n"
            f"identity error {self.identity_error:.2g}, residual {self.residual_max:.2g}, smallest dual eigenvalue "
            f"{self.min_eigenvalue:.2g}, smallest inequality multiplier {self.min_inequality_multiplier:.2g}"
        )


_LOCALISING_ROW = re.compile(
    r"^localising matrix (\d+) of the operator equalities at index (\d+), (real|imaginary) part of entry \((\d+), (\d+)\)$"
)
_MOMENT_EQUALITY_ROW = re.compile(r"^moment equality (\d+) \((real|imaginary) part\)$")
_MOMENT_INEQUALITY_IMAGINARY_ROW = re.compile(r"^moment inequality (\d+) \(imaginary part\)$")
_MOMENT_INEQUALITY_ROW = re.compile(r"^moment inequality (\d+)$")


def certificate(result) -> Certificate:
    """The dual certificate of a solved relaxation: the bound written as a
    sum of squares plus localising and moment-constraint terms (see
    `Certificate` for the identity and why it proves the bound).

    Built from `result.dual` (the dual matrices of the moment and localising
    matrices and the multipliers of the linear rows, which `kalvorin.sdp`
    returns with every solve that reaches a point): each dual matrix becomes
    a Gram form over the generating monomials of its matrix (a localising
    matrix uses the first rows of the generating set), each multiplier of a
    row the term of the constraint it belongs to. The identity is then
    recomputed through the algebra and its largest coefficient error stored
    in `identity_error`.

    Raises `ExtractionError` when the result carries no dual data.
    """
    np = _numpy()
    dual = getattr(result, "dual", None)
    relaxation = getattr(result, "relaxation", None)
    problem = getattr(result, "problem", None)
    if dual is None or relaxation is None or problem is None:
        status = getattr(result, "status", "unknown")
        raise ExtractionError(f"the result carries no dual data (status '{status}')")
    sets = relaxation.generating_sets
    inequalities = relaxation.inequalities
    equalities = relaxation.equalities

    gram = []
    for entry in dual.matrices:
        W = np.asarray(entry.matrix)
        W = (W + W.conj().T) / 2
        if relaxation.is_real:
            W = W.real
        monomials = list(sets[entry.index])[: W.shape[0]]
        constraint = None if entry.kind == "moment" else inequalities[entry.index][entry.position]
        gram.append(GramTerm(entry.kind, entry.index, entry.position, monomials, W, constraint, relaxation))

    # Multipliers of the linear rows, by the constraint they belong to.
    localising: Dict[tuple, Any] = {}
    moment_eq: Dict[int, complex] = {}
    moment_ineq_imag: Dict[int, float] = {}
    rows = []  # the row polynomials weighted by their multipliers
    moment_equalities = relaxation.moment_equalities
    moment_inequalities = relaxation.moment_inequalities
    for label, y in zip(problem.eq_labels, np.asarray(dual.equalities, dtype=float)):
        y = float(y)
        match = _LOCALISING_ROW.match(label)
        if match:
            position, index, part, i, j = match.groups()
            key = (int(index), int(position))
            if key not in localising:
                n = len(list(sets[int(index)]))
                localising[key] = np.zeros((n, n), dtype=complex)
            localising[key][int(i), int(j)] += y if part == "real" else -1j * y
            continue
        match = _MOMENT_EQUALITY_ROW.match(label)
        if match:
            number, part = int(match.group(1)), match.group(2)
            weight = y if part == "real" else -1j * y
            moment_eq[number] = moment_eq.get(number, 0.0) + weight
            rows.append(_scalar(relaxation, weight) * moment_equalities[number][0])
            continue
        match = _MOMENT_INEQUALITY_IMAGINARY_ROW.match(label)
        if match:
            number = int(match.group(1))
            moment_ineq_imag[number] = moment_ineq_imag.get(number, 0.0) + y
            rows.append(_scalar(relaxation, -1j * y) * moment_inequalities[number][0])
            continue
        raise ExtractionError(f"cannot attribute the equality row '{label}' to a constraint of the relaxation")
    moment_ineq: Dict[int, float] = {}
    for label, t in zip(problem.ineq_labels, np.asarray(dual.inequalities, dtype=float)):
        match = _MOMENT_INEQUALITY_ROW.match(label)
        if not match:
            raise ExtractionError(f"cannot attribute the inequality row '{label}' to a constraint of the relaxation")
        number = int(match.group(1))
        moment_ineq[number] = moment_ineq.get(number, 0.0) + float(t)
        rows.append(_scalar(relaxation, float(t)) * moment_inequalities[number][0])

    equality_terms = []
    for (index, position), Y in sorted(localising.items()):
        constraint = equalities[index][position]
        equality_terms.append(
            EqualityTerm(index, position, list(sets[index]), Y, constraint, relaxation)
        )
    moment_terms = []
    for number, multiplier in sorted(moment_eq.items()):
        polynomial, value = moment_equalities[number]
        moment_terms.append(MomentTerm("equality", number, polynomial, complex(value), complex(multiplier)))
    for number in sorted(set(moment_ineq) | set(moment_ineq_imag)):
        polynomial, value = moment_inequalities[number]
        moment_terms.append(
            MomentTerm("inequality", number, polynomial, complex(value), complex(moment_ineq.get(number, 0.0)),
                       moment_ineq_imag.get(number, 0.0))
        )

    residual = _Coefficients(relaxation)
    residual.add_vector(problem.moments, np.asarray(dual.residual, dtype=float))
    out = Certificate(
        sense=str(getattr(result, "sense", "minimize")),
        bound=float(dual.bound),
        value=float(result.value),
        objective=relaxation.objective,
        gram=gram,
        equalities=equality_terms,
        moments=moment_terms,
        residual_coefficients=residual,
        residual_max=residual.largest(),
        _relaxation=relaxation,
        _rows=rows,
    )
    out.check()
    return out
