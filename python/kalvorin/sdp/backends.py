"""Solver backends: the vectorised triangles of semidefinite blocks, the
standard forms handed to the solvers, and Clarabel, QICS and SCS called
directly with sparse data.

Every backend returns a `_Solution` in the terms of the moment program
(`ConicProblem`): the moments `x`, the multipliers `y` of the equality rows
and `t` of the inequality rows, and one real symmetric matrix `Z` per
semidefinite block, with

    c = A_eq^T y + A_ineq^T t + sum_k F_k^*(Z_k) + r,   t >= 0,  Z_k PSD,

where F_k^*(Z)_j = <F_kj, Z> and r is the dual residual (zero at an exact
solution). Statuses are the solver's own here; `solving` decides the final
one from residuals it computes itself.
"""

from __future__ import annotations

import math
import time
from dataclasses import dataclass, field
from typing import Any, List, Optional

from kalvorin.sdp._common import SolverError, _numpy, _require, _sparse
from kalvorin.sdp.assembly import ConicProblem, PsdBlock

SOLVERS = ("auto", "clarabel", "qics", "scs", "cvxopt")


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


def smat(vector, size, order):
    """The symmetric matrix of a vectorised triangle (the inverse of the
    scaling of `svec`)."""
    np = _numpy()
    i, j = np.triu_indices(size)
    values = np.asarray(vector, dtype=float)[triangle_index(i, j, size, order)]
    values = np.where(i == j, values, values / math.sqrt(2.0))
    out = np.zeros((size, size))
    out[i, j] = values
    out[j, i] = values
    return out


@dataclass
class _Solution:
    status: str
    raw_status: str
    x: Any = None
    y: Any = None  # multipliers of the equality rows
    t: Any = None  # multipliers of the inequality rows (>= 0)
    Z: Optional[List[Any]] = None  # one real symmetric matrix per block
    solve_time: float = 0.0
    iterations: Optional[int] = None
    form: str = "primal"
    # (program, tolerance, Residuals) of the last check of this point, so
    # that the steps of one solve judging the same point compute them once.
    checked: Any = field(default=None, repr=False, compare=False)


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


def _dual_stacked(problem: ConicProblem, order):
    """The sum-of-squares (Gram) form of the program, in the same standard
    form: variables v = (y, t, svec Z_1, ..., svec Z_K) with

        minimise -(b_eq^T y + b_ineq^T t)
        subject to A_eq^T y + A_ineq^T t + sum_k S_k^T z_k = c   (zero cone)
                   t >= 0, Z_k PSD.

    The multipliers of the zero-cone rows are the moments."""
    np = _numpy()
    sp = _sparse()
    nvars = problem.num_variables
    m_eq, m_in = problem.A_eq.shape[0], problem.A_ineq.shape[0]
    S = [svec(block, order, nvars) for block in problem.psd]
    dims = [block.size * (block.size + 1) // 2 for block in problem.psd]
    nv = m_eq + m_in + sum(dims)
    top = sp.hstack([problem.A_eq.T, problem.A_ineq.T] + [s.T for s in S], format="csc")
    if top.shape[1] != nv:  # no columns at all
        top = sp.csc_matrix((nvars, nv))
    cone_rows = sp.hstack([sp.csc_matrix((nv - m_eq, m_eq)), -sp.identity(nv - m_eq, format="csc")], format="csc")
    A = sp.vstack([top, cone_rows], format="csc")
    b = np.concatenate([np.asarray(problem.c, dtype=float), np.zeros(nv - m_eq)])
    q = np.concatenate([-problem.b_eq, -problem.b_ineq, np.zeros(sum(dims))])
    return A, b, q, dims


def _split_dual(problem, v, dims, order):
    m_eq, m_in = problem.A_eq.shape[0], problem.A_ineq.shape[0]
    y, t = v[:m_eq], v[m_eq:m_eq + m_in]
    Z, offset = [], m_eq + m_in
    for block, dim in zip(problem.psd, dims):
        Z.append(smat(v[offset:offset + dim], block.size, order))
        offset += dim
    return y, t, Z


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

# Solving the dual form, the solver's primal is the Gram problem: its
# infeasibility is the moment problem's unboundedness and the other way round.
_SWAPPED = {"infeasible": "unbounded", "unbounded": "infeasible"}


def _clarabel_settings(clarabel, options):
    settings = clarabel.DefaultSettings()
    settings.verbose = False
    # Tighter than Clarabel's own defaults (1e-8): the status comes from the
    # package's residuals, and these leave them well below its tolerance.
    settings.tol_gap_abs = settings.tol_gap_rel = settings.tol_feas = 1e-10
    for name, value in options.items():
        if not hasattr(settings, name):
            raise ValueError(f"unknown Clarabel setting {name!r}")
        setattr(settings, name, value)
    return settings


def _run_clarabel(problem, options, form="dual"):
    clarabel = _require("clarabel", "solver 'clarabel'")
    np = _numpy()
    sp = _sparse()
    settings = _clarabel_settings(clarabel, options)
    m_eq, m_in = problem.A_eq.shape[0], problem.A_ineq.shape[0]
    nvars = problem.num_variables
    if form == "dual":
        A, b, q, dims = _dual_stacked(problem, "clarabel")
        cones = [clarabel.ZeroConeT(nvars)] if nvars else []
        if m_in:
            cones.append(clarabel.NonnegativeConeT(m_in))
        cones.extend(clarabel.PSDTriangleConeT(block.size) for block in problem.psd)
    else:
        A, b = _stacked(problem, "clarabel")
        q = np.asarray(problem.c, dtype=float)
        cones = []
        if m_eq:
            cones.append(clarabel.ZeroConeT(m_eq))
        if m_in:
            cones.append(clarabel.NonnegativeConeT(m_in))
        cones.extend(clarabel.PSDTriangleConeT(block.size) for block in problem.psd)
    n = A.shape[1]
    P = sp.csc_matrix((n, n))
    try:
        solution = clarabel.DefaultSolver(P, q, A, b, cones, settings).solve()
    except Exception as exc:  # the solver's own failures come in many types
        raise SolverError(f"clarabel failed: {exc}") from exc
    raw = str(solution.status).split(".")[-1]
    status = _CLARABEL_STATUS.get(raw, "numerical_error")
    primal = np.asarray(solution.x, dtype=float)
    dual = np.asarray(solution.z, dtype=float)
    out = _Solution(status, raw, solve_time=float(solution.solve_time), iterations=int(solution.iterations), form=form)
    if form == "dual":
        out.status = _SWAPPED.get(status, status)
        out.x = dual[:nvars]
        out.y, out.t, out.Z = _split_dual(problem, primal, dims, "clarabel")
    else:
        out.x = primal
        out.y, out.t, out.Z = _split_dual(problem, dual, [b.size * (b.size + 1) // 2 for b in problem.psd], "clarabel")
        out.y = -out.y
    return out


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


def _scs_complex_block(np, sp, block, nvars):
    """The vectorised lower triangle, column by column, of the Hermitian
    matrix whose real embedding is `block`, in the layout of SCS's complex
    semidefinite cone: a real diagonal entry, then real and imaginary parts
    of each entry below it, off-diagonal entries scaled by sqrt(2)."""
    n = block.size // 2
    r, c, k, v = block.rows, block.cols, block.columns, block.values
    # Top-left quadrant: the real part; bottom-left: the imaginary part.
    real = (r < n) & (c < n)
    imag = (r >= n) & (c < n)
    rr, cc = np.concatenate([r[real], r[imag] - n]), np.concatenate([c[real], c[imag]])
    kk, vv = np.concatenate([k[real], k[imag]]), np.concatenate([v[real], v[imag]])
    is_imag = np.concatenate([np.zeros(real.sum(), bool), np.ones(imag.sum(), bool)])
    lower = rr >= cc
    rr, cc, kk, vv, is_imag = rr[lower], cc[lower], kk[lower], vv[lower], is_imag[lower]
    diagonal = rr == cc
    keep = ~(diagonal & is_imag)
    rr, cc, kk, vv, is_imag, diagonal = rr[keep], cc[keep], kk[keep], vv[keep], is_imag[keep], diagonal[keep]
    # Column j of the lower triangle starts after columns 0..j-1, which hold
    # 1 + 2 (n - i - 1) entries each.
    start = cc * (2 * n - cc)
    position = np.where(diagonal, start, start + 1 + 2 * (rr - cc - 1) + is_imag)
    scale = np.where(diagonal, 1.0, math.sqrt(2.0))
    return sp.csr_matrix((vv * scale, (position, kk)), shape=(n * n, nvars))


def _scs_complex_smat(np, vector, n):
    """The real embedding (order 2n, halved so that its trace product with
    the embedded block equals the Hermitian one) of an SCS complex cone
    vector."""
    W = np.zeros((n, n), dtype=complex)
    position = 0
    for j in range(n):
        W[j, j] = vector[position]
        position += 1
        count = n - j - 1
        if count:
            pairs = vector[position:position + 2 * count].reshape(count, 2) / math.sqrt(2.0)
            W[j + 1:, j] = pairs[:, 0] + 1j * pairs[:, 1]
            position += 2 * count
    W = W + np.tril(W, -1).conj().T
    return _embed_dual(np, W)


def _embed_dual(np, W):
    """Z with <Z, emb(M)> = Re tr(W M) for the real embedding emb."""
    A, B = W.real, W.imag
    return 0.5 * np.block([[A, -B], [B, A]])


def _scs_cone_layout(problem, use_complex):
    """Which blocks go to SCS's complex cone (the embedded ones, when the
    installed SCS has it)."""
    return [bool(use_complex and block.embedded) for block in problem.psd]


def _scs_has_complex_cone(scs):
    version = tuple(int(p) for p in getattr(scs, "__version__", "0").split(".")[:2] if p.isdigit())
    return version >= (3, 2)


def _run_scs(problem, options, form="primal"):
    scs = _require("scs", "solver 'scs'")
    np = _numpy()
    sp = _sparse()
    options = dict(options)
    use_complex = options.pop("complex_cone", True) and _scs_has_complex_cone(scs)
    nvars = problem.num_variables
    m_eq, m_in = problem.A_eq.shape[0], problem.A_ineq.shape[0]
    layout = _scs_cone_layout(problem, use_complex)
    real_blocks = [b for b, cx in zip(problem.psd, layout) if not cx]
    complex_blocks = [b for b, cx in zip(problem.psd, layout) if cx]
    parts = [problem.A_eq, -problem.A_ineq]
    parts += [-svec(block, "scs", nvars) for block in real_blocks]
    parts += [-_scs_complex_block(np, sp, block, nvars) for block in complex_blocks]
    A = sp.vstack(parts, format="csc")
    b = np.zeros(A.shape[0])
    b[:m_eq] = problem.b_eq
    b[m_eq:m_eq + m_in] = -problem.b_ineq
    cone = {}
    if m_eq:
        cone["z"] = int(m_eq)
    if m_in:
        cone["l"] = int(m_in)
    if real_blocks:
        cone["s"] = [int(block.size) for block in real_blocks]
    if complex_blocks:
        cone["cs"] = [int(block.size // 2) for block in complex_blocks]
    staged = not any(name in options for name in ("eps_abs", "eps_rel"))
    settings = dict(_SCS_FIRST if staged else _SCS_PLAIN)
    settings.update(options)
    data = {"A": A, "b": b, "c": np.asarray(problem.c, dtype=float)}
    started = time.perf_counter()
    out = _scs_solve(scs, data, cone, settings)
    result = _scs_solution(np, out, settings, layout, real_blocks, complex_blocks, m_eq, m_in)
    if not staged or result.status not in ("optimal", "optimal_inaccurate"):
        return result
    from kalvorin.sdp.results import TOLERANCE, _residuals

    if _residuals(problem, result, TOLERANCE).ok:
        return result
    # The first stage stops at 1e-6, where a first order method is quick and
    # the value is good to about 1e-5; the residuals want more. Warm-started
    # from there, tighter stages follow under one time limit, each point
    # checked as it comes.
    spent = time.perf_counter() - started
    budget = max(_SCS_REFINE_MIN_SECONDS, _SCS_REFINE_SHARE * spent)
    if "time_limit_secs" in options and float(options["time_limit_secs"]) > 0:
        budget = min(budget, float(options["time_limit_secs"]) - spent)
    deadline = time.perf_counter() + budget
    first, last, stages = result, out, []
    for eps in _SCS_REFINE_EPS:
        left = deadline - time.perf_counter()
        if left <= 0:
            break
        refine = dict(settings, eps_abs=eps, eps_rel=eps, max_iters=_SCS_REFINE_ITERATIONS, time_limit_secs=left)
        refine.update(_SCS_REFINE_SETTINGS)
        last = _scs_solve(scs, data, cone, refine, warm=last)
        refined = _scs_solution(np, last, refine, layout, real_blocks, complex_blocks, m_eq, m_in)
        stages.append(refined)
        if refined.status not in ("optimal", "optimal_inaccurate", "iteration_limit", "time_limit"):
            break
        if _residuals(problem, refined, TOLERANCE).ok:
            refined.status = "optimal"
            break
        if refined.status in ("iteration_limit", "time_limit"):
            break
    chosen = stages[-1] if stages and stages[-1].status == "optimal" else first
    chosen.raw_status = ", then ".join([first.raw_status] + [f"{stage.raw_status}" for stage in stages]) + (
        "" if chosen is not first else " (first point kept)"
    )
    chosen.solve_time = first.solve_time + sum(stage.solve_time for stage in stages)
    chosen.iterations = (first.iterations or 0) + sum(stage.iterations or 0 for stage in stages)
    return chosen


# SCS in stages unless eps_abs or eps_rel are given: 1e-6 first, without
# Anderson acceleration (on I3322 at level 3, one block of order 88: 13,000
# iterations in 14 s to 4e-6 of the value without it, 33,000 in 33 s to 1e-5
# with it, 42,000 in 44 s with a lookback of 20; at 1e-7 it ran into 100,000
# iterations either way, and at 1e-8 into 200,000 in 650-1000 s), then,
# while the residuals do not certify the point, 1e-7, 1e-8 and 1e-9, each
# warm-started from the last, together for at most twice the time of the
# first stage (at least 10 s).
_SCS_FIRST = {
    "verbose": False, "eps_abs": 1e-6, "eps_rel": 1e-6, "max_iters": 100_000, "acceleration_lookback": 0,
}
_SCS_REFINE_EPS = (1e-7, 1e-8, 1e-9)
_SCS_REFINE_ITERATIONS = 100_000
_SCS_REFINE_SETTINGS = {"acceleration_lookback": 10}
_SCS_REFINE_SHARE = 2.0
_SCS_REFINE_MIN_SECONDS = 10.0
# With eps_abs or eps_rel given, one stage with these defaults.
_SCS_PLAIN = {"verbose": False, "eps_abs": 1e-8, "eps_rel": 1e-8, "max_iters": 100_000}


def _scs_solve(scs, data, cone, settings, warm=None):
    try:
        solver = scs.SCS(data, cone, **settings)
        if warm is None:
            return solver.solve()
        return solver.solve(warm_start=True, x=warm["x"], y=warm["y"], s=warm["s"])
    except Exception as exc:
        raise SolverError(f"scs failed: {exc}") from exc


def _scs_solution(np, out, settings, layout, real_blocks, complex_blocks, m_eq, m_in):
    info = out["info"]
    raw = str(info["status"])
    status = _SCS_STATUS.get(int(info["status_val"]), "numerical_error")
    iterations = int(info.get("iter", 0))
    if status in ("optimal", "optimal_inaccurate"):
        # SCS calls its last iterate "solved (inaccurate)" at a limit.
        if iterations >= int(settings["max_iters"]):
            status = "iteration_limit"
        elif "time" in raw.lower() or (
            "time_limit_secs" in settings
            and float(settings["time_limit_secs"]) > 0
            and float(info.get("solve_time", 0.0)) >= 1000.0 * float(settings["time_limit_secs"])
        ):
            status = "time_limit"
    seconds = (float(info.get("solve_time", 0.0)) + float(info.get("setup_time", 0.0))) / 1000.0
    result = _Solution(status, raw, solve_time=seconds, iterations=iterations)
    result.x = np.asarray(out["x"], dtype=float)
    dual = np.asarray(out["y"], dtype=float)
    result.y = -dual[:m_eq]
    result.t = dual[m_eq:m_eq + m_in]
    Z_real, Z_complex = [], []
    offset = m_eq + m_in
    for block in real_blocks:
        dim = block.size * (block.size + 1) // 2
        Z_real.append(smat(dual[offset:offset + dim], block.size, "scs"))
        offset += dim
    for block in complex_blocks:
        n = block.size // 2
        Z_complex.append(_scs_complex_smat(np, dual[offset:offset + n * n], n))
        offset += n * n
    real_iter, complex_iter = iter(Z_real), iter(Z_complex)
    result.Z = [next(complex_iter) if cx else next(real_iter) for cx in layout]
    return result


_QICS_STATUS = {
    "optimal": "optimal",
    "near_optimal": "optimal_inaccurate",
    "pinfeas": "infeasible",
    "near_pinfeas": "infeasible",
    "dinfeas": "unbounded",
    "near_dinfeas": "unbounded",
    "illposed": "numerical_error",
    "unknown": "numerical_error",
}


def _qics_block(np, sp, block, nvars):
    """The full vectorisation of a block (row major; a Hermitian matrix as
    interleaved real and imaginary parts, from its real embedding), as a
    sparse matrix over the variables, with the cone that fits it."""
    if not block.embedded:
        n = block.size
        return sp.csr_matrix((block.values, (block.rows * n + block.cols, block.columns)), shape=(n * n, nvars)), n, False
    n = block.size // 2
    r, c, k, v = block.rows, block.cols, block.columns, block.values
    real = (r < n) & (c < n)
    imag = (r >= n) & (c < n)
    rows = np.concatenate([2 * (r[real] * n + c[real]), 2 * ((r[imag] - n) * n + c[imag]) + 1])
    return sp.csr_matrix((np.concatenate([v[real], v[imag]]), (rows, np.concatenate([k[real], k[imag]]))), shape=(2 * n * n, nvars)), n, True


def _run_qics(problem, options, form="dual"):
    """QICS on the sum-of-squares (Gram) form by default: its variables
    (the split multipliers y+ and y- of the equality rows, t, and one Gram
    matrix per block) all lie in cones, so its G is -I and its equality rows
    are indexed by the moments, each touching only the few entries where
    that moment sits; QICS then builds its m x m Schur complement from sparse
    congruences. The moments are the multipliers of those rows. The primal
    (moment) form is reachable with form="primal"."""
    qics = _require("qics", "solver 'qics'")
    np = _numpy()
    sp = _sparse()
    nvars = problem.num_variables
    m_eq, m_in = problem.A_eq.shape[0], problem.A_ineq.shape[0]
    blocks = [_qics_block(np, sp, block, nvars) for block in problem.psd]
    # Tighter than QICS's defaults (1e-8), as for Clarabel.
    settings = {"verbose": 0, "tol_gap": 1e-9, "tol_feas": 1e-9}
    settings.update(options)
    if form == "dual":
        nonneg = 2 * m_eq + m_in
        cones = ([qics.cones.NonNegOrthant(nonneg)] if nonneg else []) + [
            qics.cones.PosSemidefinite(n, iscomplex=is_complex) for _, n, is_complex in blocks
        ]
        A = sp.hstack(
            [problem.A_eq.T, -problem.A_eq.T, problem.A_ineq.T] + [vec.T for vec, _, _ in blocks], format="csr"
        )
        c = np.concatenate([-problem.b_eq, problem.b_eq, -problem.b_ineq, np.zeros(A.shape[1] - nonneg)])
        model = qics.Model(
            c=c.reshape(-1, 1), A=A, b=np.asarray(problem.c, dtype=float).reshape(-1, 1), cones=cones
        )
    else:
        cones, G_parts = [], []
        if m_in:
            cones.append(qics.cones.NonNegOrthant(m_in))
            G_parts.append(-problem.A_ineq)
        for vec, n, is_complex in blocks:
            cones.append(qics.cones.PosSemidefinite(n, iscomplex=is_complex))
            G_parts.append(-vec)
        G = sp.vstack(G_parts, format="csr")
        h = np.zeros((G.shape[0], 1))
        h[:m_in, 0] = -problem.b_ineq
        model = qics.Model(
            c=np.asarray(problem.c, dtype=float).reshape(-1, 1),
            A=problem.A_eq.tocsr() if m_eq else None,
            b=np.asarray(problem.b_eq, dtype=float).reshape(-1, 1) if m_eq else None,
            G=G,
            h=h,
            cones=cones,
        )
    try:
        info = qics.Solver(model, **settings).solve()
    except Exception as exc:
        raise SolverError(f"qics failed: {exc}") from exc
    exit_status = str(info["exit_status"])
    raw = f"{info['sol_status']} ({exit_status})"
    status = _QICS_STATUS.get(str(info["sol_status"]), "numerical_error")
    if form == "dual":
        status = _SWAPPED.get(status, status)
    if exit_status == "max_iter":
        status = "iteration_limit"
    elif exit_status == "max_time":
        status = "time_limit"
    elif exit_status != "solved" and status == "optimal":
        status = "optimal_inaccurate"
    out = _Solution(status, raw, solve_time=float(info["solve_time"]), iterations=int(info["num_iter"]), form=form)

    def parts(point):
        # One entry per cone, a list of its parts (one part for these cones).
        return [m[0] if isinstance(m, list) else m for m in point.mats]

    def dual_matrix(W, is_complex):
        W = np.asarray(W)
        W = 0.5 * (W + W.conj().T)
        return _embed_dual(np, W) if is_complex else W.real

    if form == "dual":
        out.x = np.asarray(info["y_opt"], dtype=float).ravel()
        v = np.asarray(info["x_opt"], dtype=float).ravel()
        out.y = v[:m_eq] - v[m_eq:2 * m_eq]
        out.t = v[2 * m_eq:2 * m_eq + m_in]
        out.Z = []
        offset = 2 * m_eq + m_in
        for _, n, is_complex in blocks:
            if is_complex:
                flat = v[offset:offset + 2 * n * n]
                W = (flat[0::2] + 1j * flat[1::2]).reshape(n, n)
                offset += 2 * n * n
            else:
                W = v[offset:offset + n * n].reshape(n, n)
                offset += n * n
            out.Z.append(dual_matrix(W, is_complex))
        return out
    out.x = np.asarray(info["x_opt"], dtype=float).ravel()
    out.y = -np.asarray(info["y_opt"], dtype=float).ravel() if m_eq else np.zeros(0)
    mats = parts(info["z_opt"])
    position = 0
    if m_in:
        out.t = np.asarray(mats[0], dtype=float).ravel()
        position = 1
    else:
        out.t = np.zeros(0)
    out.Z = [dual_matrix(W, is_complex) for (_, _, is_complex), W in zip(blocks, mats[position:])]
    return out


def _run_cvxopt(problem, options, form="primal"):
    cvxopt = _require("cvxopt", "solver 'cvxopt' (GPL-3, its own extra: pip install cvxopt)")
    np = _numpy()
    sp = _sparse()
    nvars = problem.num_variables
    m_eq, m_in = problem.A_eq.shape[0], problem.A_ineq.shape[0]

    def spmatrix(M):
        M = sp.coo_matrix(M)
        return cvxopt.spmatrix(M.data.tolist(), M.row.tolist(), M.col.tolist(), size=M.shape)

    # cvxopt: G x + s = h, s in K; semidefinite blocks as full column-major
    # vectorisations.
    Gl = spmatrix(-problem.A_ineq) if m_in else None
    Gs = []
    for block in problem.psd:
        n = block.size
        Gs.append(spmatrix(sp.csr_matrix((-block.values, (block.cols * n + block.rows, block.columns)), shape=(n * n, nvars))))
    kwargs = {}
    if m_in:
        kwargs.update(Gl=Gl, hl=cvxopt.matrix(-np.asarray(problem.b_ineq, dtype=float)))
    if Gs:
        kwargs.update(Gs=Gs, hs=[cvxopt.matrix(np.zeros((b.size, b.size))) for b in problem.psd])
    if m_eq:
        kwargs.update(A=spmatrix(problem.A_eq), b=cvxopt.matrix(np.asarray(problem.b_eq, dtype=float)))
    # Tighter than cvxopt's defaults (1e-7 absolute, 1e-6 relative).
    solver_options = {"show_progress": False, "abstol": 1e-9, "reltol": 1e-9, "feastol": 1e-9}
    solver_options.update(options)
    started = time.perf_counter()
    try:
        sol = cvxopt.solvers.sdp(cvxopt.matrix(np.asarray(problem.c, dtype=float)), options=solver_options, **kwargs)
    except Exception as exc:
        raise SolverError(f"cvxopt failed: {exc}") from exc
    raw = str(sol["status"])
    status = {"optimal": "optimal", "unknown": "optimal_inaccurate", "primal infeasible": "infeasible", "dual infeasible": "unbounded"}.get(raw, "numerical_error")
    # cvxopt reports no time of its own.
    out = _Solution(status, raw, solve_time=time.perf_counter() - started, iterations=int(sol.get("iterations", 0) or 0))
    if sol["x"] is None or sol["y"] is None or not status.startswith("optimal"):
        if status.startswith("optimal"):
            out.status = "numerical_error"
        return out
    out.x = np.asarray(sol["x"]).ravel()
    out.y = -np.asarray(sol["y"]).ravel() if m_eq else np.zeros(0)
    out.t = np.asarray(sol["zl"]).ravel() if m_in else np.zeros(0)
    out.Z = [np.asarray(Z) for Z in sol["zs"]] if problem.psd else []
    return out


_BACKENDS = {"clarabel": _run_clarabel, "qics": _run_qics, "scs": _run_scs, "cvxopt": _run_cvxopt}

_DEFAULT_FORM = {"clarabel": "dual", "qics": "dual", "scs": "primal", "cvxopt": "primal"}
