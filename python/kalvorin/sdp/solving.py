"""Solving a relaxation end to end."""

from __future__ import annotations

import math
import time

from kalvorin.sdp._common import _require_all
from kalvorin.sdp.assembly import _check_sense, to_conic
from kalvorin.sdp.backends import _BACKENDS, SOLVERS
from kalvorin.sdp.results import Result, _linear_violation, _moment_values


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
