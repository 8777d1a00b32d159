"""Solver backends: the vectorised triangles of semidefinite blocks, and
Clarabel and SCS called directly with sparse data."""

from __future__ import annotations

import math

from kalvorin.sdp._common import SolverError, _numpy, _require, _sparse
from kalvorin.sdp.assembly import ConicProblem, PsdBlock

SOLVERS = ("clarabel", "scs")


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
