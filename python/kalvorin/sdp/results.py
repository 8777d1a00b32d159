"""Results of a solve: statuses, values and moments."""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, Optional

from kalvorin.sdp._common import SolverError, _numpy
from kalvorin.sdp.assembly import ConicProblem, _key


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
