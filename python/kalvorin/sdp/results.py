"""Results of a solve: statuses, values and moments."""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, List, Optional

from kalvorin.sdp._common import SolverError, _numpy
from kalvorin.sdp.assembly import ConicProblem, _key


class MomentValues(Mapping):
    """Moment values keyed by canonical monomial (float for a real moment,
    complex for a non-real one), in variable order.

    Keys are the canonical monomials of the relaxation's moment matrices;
    lookups compare them by moment matrix index, text and hash, since `==`
    between monomials builds a constraint instead of answering. Values of a
    solve are held as arrays and looked up through the moment matrices' own
    key index, so a relaxation with a million moments costs nothing until
    it is read."""

    def __init__(self, items=()):
        self._items = list(items)
        self._by_key = None
        self._variables = None

    @classmethod
    def _of(cls, variables, re, im):
        """Values read from arrays over the moments of `variables` (the
        assembly's variable map): real parts `re`, imaginary parts `im`."""
        out = cls()
        out._variables = variables
        out._re, out._im = re, im
        return out

    def _value(self, k):
        if self._variables.real[k]:
            return float(self._re[k])
        return complex(float(self._re[k]), float(self._im[k]))

    def __getitem__(self, monomial):
        if self._variables is not None:
            (k,) = self._variables.locate(_numpy(), [monomial]).tolist()
            if k >= 0:
                return self._value(k)
        else:
            if self._by_key is None:
                self._by_key = {_key(m): v for m, v in self._items}
            try:
                return self._by_key[_key(monomial)]
            except (KeyError, AttributeError):
                pass
        raise KeyError(f"{monomial} is not a canonical monomial of the relaxation")

    def __iter__(self):
        if self._variables is not None:
            return (m for keyset in self._variables.keysets.values() for m in keyset.monomials)
        return (m for m, _ in self._items)

    def __len__(self):
        return self._variables.total if self._variables is not None else len(self._items)

    def items(self):
        if self._variables is not None:
            return [(m, self._value(k)) for k, m in enumerate(self)]
        return list(self._items)

    def __repr__(self):
        return "MomentValues({" + ", ".join(f"{m}: {v!r}" for m, v in self.items()) + "})"


@dataclass
class Result:
    """The outcome of `solve`.

    `value` is the optimal value in the requested sense (for an infeasible
    problem +inf when minimising and -inf when maximising, for an unbounded
    one the opposite, nan when the solver stopped without an answer).
    `moments` holds the moment values when `status` is "optimal" or
    "optimal_inaccurate", else None; a moment that the facial reduction
    removed (one that nothing bounds, see `kalvorin.sdp.reduction`) reads
    nan, and `removed` lists those monomials, while `x` (the variables of
    `problem`) holds a feasible choice of them so that it is a point of the
    whole program (nan when the choice was skipped on a large problem).
    `solve_time` is the solver's
    own time in seconds, `setup_time` the time spent assembling and reducing
    the program.

    `residuals` (`Residuals`) are computed by the package after the solve;
    they decide between "optimal" and "optimal_inaccurate". `dual`
    (`DualData`) holds the multipliers in the user's coordinates: one dual
    matrix per moment and localising matrix, one multiplier per linear row,
    and the certificate identity that ties them to the objective (see
    `DualData`). Both are None when the solver returned no point."""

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
    residuals: Optional["Residuals"] = None
    dual: Optional["DualData"] = field(default=None, repr=False)
    removed: list = field(default_factory=list, repr=False)

    @property
    def ok(self):
        return self.status == "optimal"

    def raise_for_status(self, *, allow_inaccurate=False):
        """Raises `SolverError` unless the solve ended "optimal" (or, with
        `allow_inaccurate`, "optimal_inaccurate"; an iteration or time limit
        is never accepted); returns self. The message holds the residuals."""
        if self.status == "optimal" or (allow_inaccurate and self.status == "optimal_inaccurate"):
            return self
        detail = f" ({self.message})" if self.message else ""
        if self.residuals is not None:
            detail += f"; residuals: {self.residuals}"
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
        complex-valued relaxation).

        Moments that the facial reduction removed are undetermined; the
        matrix holds the feasible choice of them in `x` (nan where none was
        computed), while `moments` reads them nan."""
        self._need_moments()
        for matrix in self.problem._matrices:
            if matrix.kind == "moment" and matrix.index == index:
                out = matrix.evaluate(self.x)
                return out.real if self.problem.is_real else out
        raise KeyError(f"the relaxation has no moment matrix of index {index}")


def _moment_values(problem, x):
    """The moments at the variable values `x`: a real moment reads its
    column, a non-real one its two columns, or its real part alone (and an
    imaginary part 0) in a program assembled with real data."""
    variables = problem._variables
    np = _numpy()
    x = np.asarray(x, dtype=float)
    re = x[variables.re]
    im = np.where(variables.im >= 0, x[np.maximum(variables.im, 0)], 0.0)
    return MomentValues._of(variables, re, im)




# Residuals

#: The default tolerance of `Residuals`: a solve is "optimal" when every
#: residual is at most this (they are all relative, see `Residuals`).
TOLERANCE = 1e-6


class InaccurateSolutionWarning(UserWarning):
    """`solve` returned a point that its own residual checks do not certify
    as optimal (status "optimal_inaccurate"), or moments that grew far
    beyond the size of the data; the message says which."""


class UnboundedRelaxationWarning(InaccurateSolutionWarning):
    """Moments grew huge against the data: the usual sign of a relaxation
    whose moments nothing bounds (an unconstrained problem whose objective
    is no sum of squares, say). Its value is then not to be trusted."""


@dataclass(frozen=True)
class Residuals:
    """Relative residuals of a solution, computed by the package after every
    solve, whatever the backend.

    - `primal_linear`: the worst violation of a linear row (equality or
      inequality), divided by 1 + |right-hand side|.
    - `primal_psd`: the most negative eigenvalue of a moment or localising
      matrix, negated (0 when all are positive semidefinite), divided by the
      largest magnitude of an entry of that matrix (at least 1).
    - `dual_linear`: the dual residual r = c - A_eq^T y - A_ineq^T t -
      sum_k F_k^*(Z_k) weighted by the size of the moments,
      sum_j |r_j| max(1, |x_j|), divided by 1 + |objective|. It bounds the
      error of the value that a dual residual can cause, and it is the one
      that catches a solve whose moments drifted far out while the solver's
      relative stopping test still held.
    - `dual_cone`: the most negative multiplier of an inequality row or
      eigenvalue of a dual matrix, negated, divided by the largest magnitude
      in it (at least 1).
    - `gap`: |primal value - dual value| / (1 + |primal value| + |dual
      value|).
    - `value_error`: an a-posteriori bound on the error of the value, from
      weak duality, over 1 + |value|. Each residual is weighed by the size
      of the other side: a primal violation by the multipliers, a dual
      violation by the moments (see `_value_error`). A relaxation without a
      strictly feasible point has multipliers that grow without bound near
      its optimum, so a tiny eigenvalue violation there moves the value by
      far more than the violation itself; this is the residual that says
      so.

    A residual that could not be computed (a backend that returned no dual
    data) is nan and fails the check. `worst` names the constraint of the
    largest primal violation."""

    primal_linear: float
    primal_psd: float
    dual_linear: float
    dual_cone: float
    gap: float
    tolerance: float = TOLERANCE
    worst: str = ""
    largest_moment: float = 0.0
    value_error: float = 0.0

    def as_dict(self):
        return {
            "primal_linear": self.primal_linear,
            "primal_psd": self.primal_psd,
            "dual_linear": self.dual_linear,
            "dual_cone": self.dual_cone,
            "gap": self.gap,
            "value_error": self.value_error,
        }

    @property
    def failing(self):
        """Names of the residuals above the tolerance (or nan)."""
        return [name for name, value in self.as_dict().items() if not value <= self.tolerance]

    @property
    def ok(self):
        return not self.failing

    def __str__(self):
        parts = ", ".join(f"{name} {value:.2g}" for name, value in self.as_dict().items())
        return f"{parts} (tolerance {self.tolerance:g})"


def _block_scale(np, M):
    return max(1.0, float(np.abs(M).max())) if M.size else 1.0


def _residuals(problem, solution, tolerance):
    """`Residuals` of a backend's solution on the program it solved, computed
    once per program and tolerance (whoever changes the point or its
    multipliers clears `checked`)."""
    checked = getattr(solution, "checked", None)
    if checked is not None and checked[0] is problem and checked[1] == tolerance:
        return checked[2]
    residuals = _compute_residuals(problem, solution, tolerance)
    if hasattr(solution, "checked"):
        solution.checked = (problem, tolerance, residuals)
    return residuals


def _compute_residuals(problem, solution, tolerance):
    np = _numpy()
    x = np.asarray(solution.x, dtype=float)
    c = np.asarray(problem.c, dtype=float)
    primal_value = float(c @ x)
    worst_value, worst = 0.0, ""
    violations = []
    for A, b, labels, one_sided in (
        (problem.A_eq, problem.b_eq, problem.eq_labels, False),
        (problem.A_ineq, problem.b_ineq, problem.ineq_labels, True),
    ):
        if not A.shape[0]:
            violations.append(np.zeros(0))
            continue
        residual = A @ x - b
        violations.append(residual)
        if one_sided:
            residual = np.minimum(residual, 0.0)
        relative = np.abs(residual) / (1.0 + np.abs(b))
        k = int(relative.argmax())
        if relative[k] > worst_value:
            worst_value = float(relative[k])
            worst = f"{labels[k]} is violated by {abs(float(residual[k])):.3g}" if k < len(labels) else ""
    primal_psd = 0.0
    # Per block: the most negative eigenvalue (negated, 0 if none) and the
    # sum of the positive ones, for the value error bound.
    primal_spectra = []
    for block in problem.psd:
        M = block.matrix(x)
        eigenvalues = np.linalg.eigvalsh(M) if M.size else np.zeros(1)
        smallest = float(eigenvalues[0])
        primal_spectra.append((max(0.0, -smallest), float(np.clip(eigenvalues, 0.0, None).sum())))
        violation = max(0.0, -smallest) / _block_scale(np, M)
        if violation > primal_psd:
            primal_psd = violation
            if violation > worst_value:
                worst = f"{block.label} has the eigenvalue {smallest:.3g}"
    largest = float(np.abs(x).max()) if x.size else 0.0

    if solution.y is None or solution.Z is None:
        nan = float("nan")
        return Residuals(worst_value, primal_psd, nan, nan, nan, tolerance, worst, largest, nan)
    y = np.asarray(solution.y, dtype=float)
    t = np.asarray(solution.t if solution.t is not None else np.zeros(0), dtype=float)
    r = c.copy()
    if y.size:
        r -= problem.A_eq.T @ y
    if t.size:
        r -= problem.A_ineq.T @ t
    dual_cone = max(0.0, -float(t.min())) / max(1.0, float(np.abs(t).max())) if t.size else 0.0
    dual_spectra = []
    for block, Z in zip(problem.psd, solution.Z):
        np.subtract.at(r, block.columns, block.values * Z[block.rows, block.cols])
        eigenvalues = np.linalg.eigvalsh(Z) if Z.size else np.zeros(1)
        smallest = float(eigenvalues[0])
        dual_spectra.append((max(0.0, -smallest), float(np.clip(eigenvalues, 0.0, None).sum())))
        if Z.size:
            dual_cone = max(dual_cone, max(0.0, -smallest) / _block_scale(np, Z))
    dual_value = float(problem.b_eq @ y) + (float(problem.b_ineq @ t) if t.size else 0.0)
    dual_linear = float(np.sum(np.abs(r) * np.maximum(1.0, np.abs(x)))) / (1.0 + abs(primal_value))
    gap = abs(primal_value - dual_value) / (1.0 + abs(primal_value) + abs(dual_value))
    error = _value_error(np, x, r, y, t, violations, primal_spectra, dual_spectra, primal_value, dual_value)
    return Residuals(
        worst_value, primal_psd, dual_linear, dual_cone, gap, tolerance, worst, largest,
        error / (1.0 + abs(primal_value)),
    )


def _value_error(np, x, r, y, t, violations, primal_spectra, dual_spectra, primal_value, dual_value):
    """A bound on |c x - p*| (p* the optimal value) from weak duality.

    With the dual point (y, t, Z) and its residual r = c - A_eq^T y -
    A_ineq^T t - sum F_k^*(Z_k), for any x',

        c x' = b_eq y + b_ineq t + y (A_eq x' - b_eq) + t (A_ineq x' - b_ineq)
               + sum <Z_k, M_k(x')> + r x'.

    At an optimum x* this bounds p* from below by the dual value less what
    the dual violations can cost against x*: r x* and the negative parts of
    t and Z_k against the rows and matrices at x*; x* is unknown and taken
    as the returned x. Read at the returned x against an optimal dual point
    (complementary to x*, with no residual), it bounds p* from above by c x
    plus what the primal violations can cost against the multipliers: the
    violated rows times |y| and t, the negative eigenvalues of M_k(x) times
    the trace of Z_k; the optimal dual point is unknown and taken as the
    returned one. So

        -E_primal <= c x - p* <= (c x - dual value) + E_dual.

    Where no optimal dual point exists (no strictly feasible moments), the
    returned multipliers are huge and E_primal says how little the value
    is worth."""
    eq_violation, ineq_violation = violations
    e_primal = float(np.abs(y) @ np.abs(eq_violation)) if y.size else 0.0
    e_dual = float(np.abs(r) @ np.abs(x))
    if t.size:
        e_primal += float(np.clip(t, 0.0, None) @ np.clip(-ineq_violation, 0.0, None))
        e_dual += float(np.clip(-t, 0.0, None) @ np.clip(ineq_violation, 0.0, None))
    for (m_negative, m_positive), (z_negative, z_positive) in zip(primal_spectra, dual_spectra):
        e_primal += m_negative * z_positive
        e_dual += z_negative * m_positive
    return max(e_primal, primal_value - dual_value + e_dual, 0.0)


# Dual data in the user's coordinates


@dataclass
class DualMatrix:
    """The dual matrix of one positive semidefinite constraint: a moment
    matrix (`kind` "moment") or the localising matrix of an operator
    inequality (`kind` "inequality", `position` its place in the list of
    its moment matrix index). `matrix` has the order of the relaxation's
    matrix: real symmetric in a real program, complex Hermitian where the
    matrix has non-real entries; rows and columns that the facial reduction
    removed are zero."""

    kind: str
    index: int
    position: int
    label: str
    matrix: Any


@dataclass
class DualData:
    """The multipliers of a solve, for certificates.

    With `problem` the solve's `ConicProblem` (minimise c @ x; c is the
    negated objective when maximising), x its variables (real and imaginary
    parts of the moments), F_k the complex Hermitian coefficient matrices of
    moment or localising matrix k (M_k(x) = sum_j x_j F_kj), these satisfy
    the certificate identity

        c = A_eq^T @ equalities + A_ineq^T @ inequalities
            + sum_k F_k^*(matrices[k].matrix) + residual,

    where F_k^*(W)_j = Re tr(W F_kj), with `inequalities` >= 0 and every
    dual matrix positive semidefinite (up to the residuals). Then for every
    feasible x,

        c @ x = b_eq @ equalities + b_ineq @ inequalities
                + sum_k Re tr(W_k M_k(x)) + inequalities @ (A_ineq x - b_ineq)
                + residual @ x  >=  bound_min + residual @ x,

    with bound_min = b_eq @ equalities + b_ineq @ inequalities. `bound` is
    that number in the user's sense (objective_sign * bound_min): a lower
    bound on the minimum, an upper bound on the maximum, once the residual
    is accounted for. The rows of the zero localising matrices of operator
    equalities are rows of A_eq like the moment equalities (see
    `problem.eq_labels`)."""

    matrices: List[DualMatrix]
    equalities: Any
    inequalities: Any
    residual: Any
    bound: float
    problem: ConicProblem = field(repr=False, default=None)

    def operator(self, k):
        """F_k^*(W_k) as a vector over the variables."""
        np = _numpy()
        problem = self.problem
        matrix = [m for m in problem._matrices if m.kind != "equality"][k]
        W = self.matrices[k].matrix
        out = np.zeros(problem.num_variables)
        np.add.at(out, matrix.columns, (matrix.values * W[matrix.cols, matrix.rows]).real)
        return out


def _dual_data(problem, reduction, solution, np):
    """Expands the backend's multipliers of the reduced program into the
    user's coordinates."""
    psd_matrices = [m for m in problem._matrices if m.kind != "equality"]
    matrices = []
    for k, (matrix, block) in enumerate(zip(psd_matrices, problem.psd)):
        n = matrix.size
        stay = reduction.kept_rows[k]
        position = reduction.block_map[k]
        if block.embedded:
            W = np.zeros((n, n), dtype=complex)
            if position is not None:
                Z = solution.Z[position]
                h = stay.size // 2
                P, Q, Qt, T = Z[:h, :h], Z[h:, :h], Z[:h, h:], Z[h:, h:]
                rows = stay[:h]
                W[np.ix_(rows, rows)] = (P + T) + 1j * (Q - Qt)
        else:
            W = np.zeros((n, n))
            if position is not None:
                W[np.ix_(stay, stay)] = solution.Z[position]
        matrices.append(DualMatrix(matrix.kind, matrix.index, matrix.position, block.label, W))
    y = np.asarray(solution.y, dtype=float)
    t = np.asarray(solution.t, dtype=float) if solution.t is not None else np.zeros(0)
    data = DualData(matrices, y, t, None, 0.0, problem)
    residual = np.asarray(problem.c, dtype=float).copy()
    if y.size:
        residual -= problem.A_eq.T @ y
    if t.size:
        residual -= problem.A_ineq.T @ t
    for k in range(len(matrices)):
        residual -= data.operator(k)
    data.residual = residual
    bound = float(problem.b_eq @ y) + (float(problem.b_ineq @ t) if t.size else 0.0)
    data.bound = problem.objective_sign * bound
    return data
