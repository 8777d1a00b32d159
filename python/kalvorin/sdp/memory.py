"""Memory estimates of the backends from the shape of a program, and the
choice of a backend by size.

An interior point solver can need far more memory than the program it is
given: Clarabel keeps a dense block of order n(n+1)/2 per semidefinite
block of order n in its KKT system, so one 217 x 217 block costs tens of
gigabytes, and running out of memory inside a native solver kills the
process instead of raising. Hence every backend's need is estimated from
the shape alone (block orders, moments, rows, nonzeros) before any solver
runs, and a backend that does not fit is refused with an error that names
one that does. The estimates are measured peak resident sizes of each
solver on moment relaxations, fitted per term with some margin; they are
not exact, and `solve(memory_limit=...)` moves the line.
"""

from __future__ import annotations

import os

from kalvorin.sdp._common import SolverError

__all__ = ["SolverMemoryError", "estimate_memory", "estimate_time", "available_memory"]

# Bytes per unit of each term (fitted on measurements, with margin).
_CLARABEL_PER_KKT_ENTRY = 60.0  # per (n(n+1)/2)^2 of each block
_QICS_PER_SCHUR_ENTRY = 40.0  # per m^2 for m moments (the dense Schur complement and its factor)
_SCS_PER_NONZERO = 120.0
_BASE = 150e6  # the interpreter, numpy, scipy and the solver's module
_QICS_BASE = 300e6  # QICS compiles with numba

# Time model of the interior point backends, fitted on this 2-core machine
# (benchmarks/solve_backends.py; figures in docs/solving.md). Seconds per
# iteration:
# - Clarabel factors a KKT system with a dense block of order N = n(n+1)/2
#   per semidefinite block of (embedded) order n: N^3/3 flops, at about
#   15 GFlop/s on large blocks, and about 75 ns per entry of the block to
#   form it (which dominates below N ~ 2000).
# - QICS forms and factors an m x m Schur complement for m moments: m^3/3
#   flops at about 5 GFlop/s, the sparse congruences n^4 (x4 for a Hermitian
#   block), and about 0.15 ms per nonzero of the blocks (of the Hermitian
#   matrix, not its embedding) of interpreted work per iteration, which
#   dominates below m ~ 3000.
_CLARABEL_SECONDS_PER_ENTRY = 7.5e-8
_CLARABEL_FLOPS = 1.5e10
_CLARABEL_ITERATIONS = 15
_QICS_SECONDS_PER_NONZERO = 1.5e-4
_QICS_FLOPS = 5e9
_QICS_ITERATIONS = 12
_QICS_STARTUP = 0.5  # seconds: its model, and numba's compiled kernels loaded


class SolverMemoryError(SolverError, MemoryError):
    """A solver would need more memory than is available; raised before it
    runs. `estimates` maps each backend to its estimate in bytes."""

    def __init__(self, message, *, estimates=None):
        super().__init__(message)
        self.estimates = estimates or {}


def _shape(problem):
    sizes = [block.size for block in problem.psd]
    embedded = [block.embedded for block in problem.psd]
    nnz = sum(int(block.values.size) for block in problem.psd)
    nnz += int(problem.A_eq.nnz) + int(problem.A_ineq.nnz)
    rows = int(problem.A_eq.shape[0]) + int(problem.A_ineq.shape[0])
    return sizes, embedded, nnz, rows, int(problem.num_variables)


def estimate_memory(problem, solver):
    """Estimated peak memory in bytes of `solver` on a `ConicProblem`."""
    sizes, embedded, nnz, rows, m = _shape(problem)
    if solver == "clarabel":
        kkt = sum((n * (n + 1) // 2) ** 2 for n in sizes)
        return _BASE + _CLARABEL_PER_KKT_ENTRY * kkt + _SCS_PER_NONZERO * nnz
    if solver in ("qics", "cvxopt"):
        # The dense m x m Schur complement, plus per block its dense
        # matrices (Hermitian blocks hold half the order in complex numbers).
        blocks = 0.0
        for n, hermitian in zip(sizes, embedded):
            order = n // 2 if hermitian else n
            blocks += order * order * (2 if hermitian else 1)
        return _QICS_BASE + _QICS_PER_SCHUR_ENTRY * (m + rows) ** 2 + 64.0 * blocks + _SCS_PER_NONZERO * nnz
    if solver == "scs":
        blocks = sum(n * n for n in sizes)
        return _BASE + _SCS_PER_NONZERO * nnz + 64.0 * blocks
    raise ValueError(f"no memory estimate for solver {solver!r}")


def estimate_time(problem, solver):
    """Estimated seconds of an interior point backend ("clarabel", "qics" or
    "cvxopt", taken as QICS) on a `ConicProblem`, from its shape alone; see
    the constants above. Good to a factor of 2 or 3 on a quiet machine: it
    decides which backend runs, not when it ends."""
    sizes, embedded, nnz, rows, m = _shape(problem)
    if solver == "clarabel":
        per_iteration = 0.0
        for n in sizes:
            N = n * (n + 1) / 2
            per_iteration += _CLARABEL_SECONDS_PER_ENTRY * N * N + N ** 3 / 3 / _CLARABEL_FLOPS
        return _CLARABEL_ITERATIONS * per_iteration
    if solver in ("qics", "cvxopt"):
        m = m + rows
        per_iteration = m ** 3 / 3 / _QICS_FLOPS
        for block in problem.psd:
            order = block.size // 2 if block.embedded else block.size
            nonzeros = block.values.size / 2 if block.embedded else block.values.size
            per_iteration += _QICS_SECONDS_PER_NONZERO * nonzeros
            per_iteration += order ** 4 * (4 if block.embedded else 1) / _QICS_FLOPS
        return _QICS_STARTUP + _QICS_ITERATIONS * per_iteration
    raise ValueError(f"no time estimate for solver {solver!r}")


def available_memory():
    """Bytes the process may still use: the memory the system reports
    available, capped by the address-space limit of the process."""
    available = None
    try:
        with open("/proc/meminfo") as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    available = int(line.split()[1]) * 1024
                    break
    except OSError:
        pass
    if available is None:
        try:
            available = os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
        except (ValueError, OSError, AttributeError):
            available = None
    try:
        import resource

        soft, _ = resource.getrlimit(resource.RLIMIT_AS)
        if soft != resource.RLIM_INFINITY:
            # Part of the address space is already in use.
            used = _address_space_in_use()
            available = soft - used if available is None else min(available, soft - used)
    except (ImportError, OSError, ValueError):
        pass
    return available


def _address_space_in_use():
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def _text(size):
    for unit, scale in (("GB", 1e9), ("MB", 1e6)):
        if size >= scale:
            return f"{size / scale:.1f} {unit}"
    return f"{size / 1e3:.0f} kB"


def _installed(name):
    import importlib.util

    return importlib.util.find_spec(name) is not None


def choose_backend(problem, solver, form, memory_limit):
    """The backend to run: `solver` itself when it fits in memory (else
    `SolverMemoryError` naming one that fits), or for "auto" the interior
    point backend (Clarabel, QICS) that fits and has the smaller time
    estimate, SCS when neither fits (see `auto_plan`)."""
    limit = available_memory() if memory_limit is None else float(memory_limit)
    candidates = ("clarabel", "qics", "scs")
    estimates = {name: estimate_memory(problem, name) for name in candidates}
    if solver != "auto":
        need = estimates[solver] if solver in estimates else estimate_memory(problem, solver)
        if limit is None or need <= limit:
            return solver
        fits = [name for name in candidates if name != solver and estimates[name] <= limit and _installed(name)]
        hint = f"solver='{fits[0]}' fits (about {_text(estimates[fits[0]])})" if fits else "no backend fits"
        raise SolverMemoryError(
            f"solver '{solver}' would need about {_text(need)} for this problem ({_describe(problem)}), "
            f"more than the {_text(limit)} available; {hint}",
            estimates=estimates,
        )
    plan = auto_plan(problem, limit, estimates)
    if plan is not None:
        return plan[0]
    raise SolverMemoryError(
        f"no backend fits this problem ({_describe(problem)}) in the {_text(limit)} available: "
        + ", ".join(f"{name} about {_text(size)}" for name, size in estimates.items()),
        estimates=estimates,
    )


def auto_plan(problem, limit=None, estimates=None):
    """For solver="auto": (backend, estimated seconds) of the interior point
    backend that fits in memory and has the smaller time estimate, or
    ("scs", None) when neither fits; None when not even SCS fits."""
    if limit is None:
        limit = available_memory()
    if estimates is None:
        estimates = {name: estimate_memory(problem, name) for name in ("clarabel", "qics", "scs")}
    fits = [
        name
        for name in ("clarabel", "qics")
        if (name == "clarabel" or _installed(name)) and (limit is None or estimates[name] <= limit)
    ]
    if fits:
        times = {name: estimate_time(problem, name) for name in fits}
        best = min(fits, key=times.get)
        return best, times[best]
    if limit is None or estimates["scs"] <= limit:
        return "scs", None
    return None


def _describe(problem):
    sizes = sorted((block.size for block in problem.psd), reverse=True)
    shown = ", ".join(str(n) for n in sizes[:4]) + (", ..." if len(sizes) > 4 else "")
    return f"{problem.num_variables} variables, semidefinite blocks of order {shown}"
