"""Solving a relaxation end to end: assembly, facial reduction, the choice
of a backend by size, the solve, and the status from the package's own
residuals."""

from __future__ import annotations

import math
from dataclasses import replace
import time
import warnings

from kalvorin.sdp._common import _require_all
from kalvorin.sdp.assembly import _check_sense, to_conic
from kalvorin.sdp.backends import _BACKENDS, _DEFAULT_FORM, SOLVERS, _Solution
from kalvorin.sdp.memory import choose_backend
from kalvorin.sdp.reduction import complete as _complete
from kalvorin.sdp.reduction import add_kernel_rows as _add_kernel_rows
from kalvorin.sdp.reduction import implied_kernels as _implied_kernels
from kalvorin.sdp.reduction import Reduction
from kalvorin.sdp.reduction import reduce as _reduce
from kalvorin.sdp.results import (
    TOLERANCE,
    InaccurateSolutionWarning,
    Result,
    UnboundedRelaxationWarning,
    _dual_data,
    _moment_values,
    _residuals,
)

# Moments this many times larger than the data (the objective and the
# right-hand sides, at least 1) at an uncertified point are taken for a drift
# along an unbounded direction.
_GROWTH = 1e6


def _data_scale(problem, np):
    scale = 1.0
    for array in (problem.c, problem.b_eq, problem.b_ineq):
        if len(array):
            scale = max(scale, float(np.abs(array).max()))
    return scale


# solver="auto" tries SCS first, for a share of the time an interior point
# backend is estimated to need, when that estimate exceeds this many seconds:
# first order methods take anything from fifty iterations (a Pauli spin ring
# whose optimum is a nice point: 0.2 s where QICS takes 10 s and Clarabel
# 130 s) to hundreds of thousands (I3322 at level 3), which no model of the
# shape predicts, and the package's residuals tell which happened.
_SCS_TRIAL_SECONDS = 4.0
_SCS_TRIAL_SHARE = 0.15


def _scs_trial(problem, chosen, tolerance, memory_limit):
    """SCS with a time limit of `_SCS_TRIAL_SHARE` of the estimate of the
    chosen interior point backend: its solution when the residuals certify
    it (with nothing else to say), else None and a note for the message."""
    from kalvorin.sdp.memory import _installed, available_memory, estimate_memory, estimate_time

    seconds = estimate_time(problem, chosen)
    if seconds <= _SCS_TRIAL_SECONDS or not _installed("scs"):
        return None, ""
    limit = available_memory() if memory_limit is None else float(memory_limit)
    if limit is not None and estimate_memory(problem, "scs") > limit:
        return None, ""
    budget = max(1.0, _SCS_TRIAL_SHARE * seconds)
    trial = _as_solution(_BACKENDS["scs"](problem, {"time_limit_secs": budget, "eps_abs": 1e-8, "eps_rel": 1e-8}))
    if trial.x is not None and trial.y is not None and trial.status in ("optimal", "optimal_inaccurate"):
        if _residuals(problem, trial, tolerance).ok:
            return trial, ""
    return None, (
        f"SCS, tried first for up to {budget:.1f} s (the estimate for {chosen} was {seconds:.0f} s), ended "
        f"'{trial.status}' without a point the residuals certify ({trial.solve_time:.1f} s); {chosen} solved it"
    )


def _unit_cost(program, np):
    """The program with its objective divided by its largest coefficient,
    when that exceeds one, and the divisor. Solvers stop on tests relative
    to the size of the data: a polynomial with coefficients of 1e4 (the
    Goldstein-Price function) left its value 2e-4 off, where the scaled one
    lands within 4e-6. The moments are those of the same optimum; the
    multipliers scale with the objective."""
    scale = float(np.abs(np.asarray(program.c)).max(initial=0.0))
    if not scale > 1.0 or not math.isfinite(scale):
        return program, 1.0
    return replace(program, c=np.asarray(program.c) / scale), scale


def _rescaled_duals(solution, scale):
    """The multipliers of the program with its own objective."""
    if scale != 1.0:
        solution.checked = None
        if solution.y is not None:
            solution.y = solution.y * scale
        if solution.t is not None:
            solution.t = solution.t * scale
        if solution.Z is not None:
            solution.Z = [z * scale for z in solution.Z]
    return solution


def _removed_monomials(variables, removed_columns, np):
    """The canonical monomials whose real-part column was removed, in
    variable order (a loop over those alone)."""
    ids = np.flatnonzero(np.isin(variables.re, removed_columns))
    out = []
    for keyset in variables.keysets.values():
        local = ids[(ids >= keyset.offset) & (ids < keyset.offset + len(keyset))] - keyset.offset
        monomials = keyset.monomials
        out.extend(monomials[i] for i in local.tolist())
    return out


def _as_solution(raw):
    """Backends return a `_Solution`; a replacement may return the plain
    tuple (status, raw status, x, seconds, iterations)."""
    if isinstance(raw, _Solution):
        return raw
    status, raw_status, x, seconds, iterations = raw
    return _Solution(status, raw_status, x=x, solve_time=seconds, iterations=iterations)


# Rounds of the implied-kernel reduction (each one a solve).
_KERNEL_ROUNDS = 3


def _has_point(outcome):
    return (
        outcome.x is not None
        and outcome.y is not None
        and outcome.Z is not None
        and outcome.status in ("optimal", "optimal_inaccurate", "numerical_error")
    )


def _reduce_kernels(problem, reduction, outcome, run, tolerance, np):
    """While the residuals do not certify the point, looks for kernels that
    the equality rows force on the blocks (a program without a strictly
    feasible point, see `kalvorin.sdp.reduction.implied_kernels`), writes
    the program without them and solves again. Returns the program, the
    reduction and the solution to report, and a note for the message."""
    if not _has_point(outcome):
        return problem, reduction, outcome, ""
    residuals = _residuals(reduction.problem, outcome, tolerance)
    first_error = residuals.value_error
    removed_rows = 0
    for _ in range(_KERNEL_ROUNDS):
        if residuals.ok or not _has_point(outcome):
            break
        kernels = _implied_kernels(reduction.problem, outcome.x, outcome.Z)
        if not kernels:
            break
        augmented, drop = _add_kernel_rows(problem, reduction, kernels)
        # Rows the diagonal rule removed stay removed.
        for k, stay in enumerate(reduction.kept_rows):
            gone = np.setdiff1d(np.arange(problem.psd[k].size), stay)
            if gone.size:
                drop.setdefault(k, []).extend(gone.tolist())
        candidate = _reduce(augmented, drop)
        attempt = run(candidate.problem)
        if not _has_point(attempt):
            break
        problem, reduction, outcome = augmented, candidate, attempt
        removed_rows += sum(len(k.pivots) for k in kernels)
        residuals = _residuals(reduction.problem, outcome, tolerance)
    if not removed_rows:
        return problem, reduction, outcome, ""
    note = (
        f"the equality rows force a kernel on the semidefinite blocks (no strictly feasible point; value error "
        f"bound {first_error:.2g} before): {removed_rows} row{'s' if removed_rows != 1 else ''} and columns "
        "removed with the rows M v = 0 that make it exact, and solved again"
    )
    return problem, reduction, outcome, note


def solve(
    relaxation,
    *,
    sense="minimize",
    solver="auto",
    reduce=True,
    form=None,
    tolerance=TOLERANCE,
    memory_limit=None,
    **solver_options,
) -> Result:
    """Solves a relaxation returned by `kalvorin.get_relaxation`.

    - `sense`: "minimize" or "maximize".
    - `solver`: "auto" (the default: Clarabel while its dense cone blocks
      are small, QICS for a few large blocks, SCS when even that does not
      fit in memory), or one of "clarabel", "qics", "scs", "cvxopt" (the
      last two need their own packages; cvxopt is GPL-3 and never a default
      dependency).
    - `reduce`: apply the facial reduction first (the diagonal rule,
      iterated; see `kalvorin.sdp.reduction`). Moments it removes read nan
      in the result and are named in `Result.message`.
    - `form`: "dual" hands the solver the sum-of-squares (Gram) form and
      reads the moments from its multipliers, "primal" the moment form;
      None takes the backend's default ("dual" for Clarabel and QICS,
      "primal" for the others, which offer only that).
    - `tolerance`: the bound on the relative residuals (`Residuals`) below
      which a solve is "optimal" rather than "optimal_inaccurate".
    - `memory_limit`: bytes a solver may use (default: the memory the
      system has available now); a backend whose estimate exceeds it is
      refused up front with `SolverMemoryError`.
    - further keyword arguments are solver settings (Clarabel: attributes of
      `clarabel.DefaultSettings`, such as `tol_gap_rel` or `verbose`; QICS:
      keyword settings of `qics.Solver`; SCS: keyword settings such as
      `eps_abs` or `max_iters`).

    The result carries the status; it is not raised. "optimal_inaccurate"
    comes with an `InaccurateSolutionWarning`, moments grown huge against
    the data with an `UnboundedRelaxationWarning`. Call
    `result.raise_for_status()` to turn anything but an optimum into a
    `SolverError`. A solver that raises is reported as `SolverError`, a
    missing solver as `SolverNotInstalledError`, a relaxation that the
    bridge cannot express as `UnsupportedRelaxationError`."""
    _check_sense(sense)
    if solver not in SOLVERS:
        raise ValueError(f"unknown solver {solver!r}; choose one of {', '.join(SOLVERS)}")
    if form not in (None, "dual", "primal"):
        raise ValueError(f"form must be 'dual', 'primal' or None, not {form!r}")
    if not (isinstance(tolerance, (int, float)) and tolerance > 0):
        raise ValueError(f"tolerance must be a positive number, not {tolerance!r}")
    _require_all(
        ("numpy", "scipy.sparse") + ((solver,) if solver != "auto" else ()),
        f"solver '{solver}'",
        also=("clarabel",) if solver == "auto" else (),
    )
    import numpy as np

    started = time.perf_counter()
    problem = to_conic(relaxation, sense=sense)
    if problem.infeasible:
        return Result(
            status="infeasible",
            value=math.inf if sense == "minimize" else -math.inf,
            solver=solver,
            sense=sense,
            solve_time=0.0,
            setup_time=time.perf_counter() - started,
            raw_status="not run",
            message=problem.infeasible,
            problem=problem,
            relaxation=relaxation,
        )
    reduction = (_reduce(problem) if reduce else None) or Reduction.identity(problem)
    solved = reduction.problem
    chosen = choose_backend(solved, solver, form, memory_limit)
    _require_all((chosen,), f"solver '{chosen}'")
    chosen_form = form or _DEFAULT_FORM[chosen]
    if chosen_form == "dual" and chosen not in ("clarabel", "qics"):
        raise ValueError(f"form='dual' is offered by the clarabel and qics backends only, not by {chosen!r}")
    setup_time = time.perf_counter() - started
    outcome, trial_note = None, ""
    if solver == "auto" and form is None and not solver_options and chosen in ("clarabel", "qics"):
        outcome, trial_note = _scs_trial(solved, chosen, tolerance, memory_limit)
        if outcome is not None:
            chosen, chosen_form = "scs", _DEFAULT_FORM["scs"]
    backend = _BACKENDS[chosen]

    def run(program):
        # The backend's own default form needs no argument (replacement
        # backends take just the program and the settings).
        program, scale = _unit_cost(program, np)
        if chosen_form != _DEFAULT_FORM[chosen]:
            solution = _as_solution(backend(program, solver_options, chosen_form))
        else:
            solution = _as_solution(backend(program, solver_options))
        return _rescaled_duals(solution, scale)

    if outcome is None:
        outcome = run(solved)
    kernel_note = ""
    if reduce:
        problem, reduction, outcome, kernel_note = _reduce_kernels(
            problem, reduction, outcome, run, tolerance, np
        )
        solved = reduction.problem

    common = dict(
        solver=chosen,
        sense=sense,
        setup_time=setup_time,
        problem=problem,
        relaxation=relaxation,
        raw_status=outcome.raw_status,
        iterations=outcome.iterations,
        solve_time=outcome.solve_time,
    )
    status = outcome.status
    notes = [note for note in (trial_note, kernel_note) if note]
    residuals = None
    if outcome.x is not None and status in ("optimal", "optimal_inaccurate", "numerical_error"):
        residuals = _residuals(solved, outcome, tolerance)
        if residuals.ok:
            if status == "numerical_error":
                notes.append(f"the solver stopped with '{outcome.raw_status}', but the residuals certify the point")
            status = "optimal"
        elif status != "numerical_error":
            status = "optimal_inaccurate"
            failing = ", ".join(residuals.failing)
            notes.append(f"residuals above the tolerance: {failing}")
            if residuals.worst and residuals.primal_linear > tolerance:
                notes.append(residuals.worst)

    if status not in ("optimal", "optimal_inaccurate"):
        worse = math.inf if sense == "minimize" else -math.inf
        value = {"infeasible": worse, "unbounded": -worse}.get(status, math.nan)
        if status == "unbounded":
            notes.append(
                "the relaxation is unbounded: nothing bounds the moments in the direction of the objective "
                "(add constraints that bound the variables, or raise the level)"
            )
            warnings.warn(UnboundedRelaxationWarning(f"kalvorin.sdp.solve: {notes[-1]}"), stacklevel=2)
        return Result(status=status, value=value, message="; ".join(notes), residuals=residuals, **common)

    # `x` is a point of the whole program (removed moments at a feasible
    # choice when one is found); `moments` marks them undetermined.
    x = _complete(problem, reduction, outcome.x)
    value = problem.objective_sign * float(np.asarray(solved.c) @ outcome.x)
    removed = []
    if reduction.fired:
        removed = _removed_monomials(problem._variables, reduction.removed, np)
        shown = ", ".join(str(m) for m in removed[:5]) + (", ..." if len(removed) > 5 else "")
        notes.append(
            f"the facial reduction removed {len(removed)} moment{'s' if len(removed) != 1 else ''} that nothing "
            f"bounds ({shown}); they are undetermined and read nan"
        )
    dual = None
    if outcome.y is not None and outcome.Z is not None:
        dual = _dual_data(problem, reduction, outcome, np)
    largest = residuals.largest_moment if residuals is not None else float(np.nanmax(np.abs(outcome.x), initial=0.0))
    scale = _data_scale(solved, np)
    # Large moments are legitimate on large boxes; they mean drift only
    # where the residuals do not certify the point.
    grown = largest > _GROWTH * scale and status != "optimal"
    if grown:
        notes.append(
            f"moments grew to {largest:.3g}, far beyond the size of the data ({scale:.3g}): the relaxation is "
            "probably unbounded (add constraints that bound the variables, or raise the level)"
        )
    message = "; ".join(notes)
    result = Result(
        status=status,
        value=value,
        moments=_moment_values(problem, reduction.expand(outcome.x)),
        x=x,
        message=message,
        residuals=residuals,
        dual=dual,
        removed=removed,
        **common,
    )
    if grown:
        warnings.warn(UnboundedRelaxationWarning(f"kalvorin.sdp.solve: {message}"), stacklevel=2)
    elif status == "optimal_inaccurate":
        warnings.warn(
            InaccurateSolutionWarning(f"kalvorin.sdp.solve: status optimal_inaccurate ({message}); residuals: {residuals}"),
            stacklevel=2,
        )
    return result
