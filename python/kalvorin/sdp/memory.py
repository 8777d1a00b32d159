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

__all__ = ["SolverMemoryError", "estimate_memory", "available_memory"]

# Bytes per unit of each term (fitted on measurements, with margin).
_CLARABEL_PER_KKT_ENTRY = 60.0  # per (n(n+1)/2)^2 of each block
_QICS_PER_SCHUR_ENTRY = 40.0  # per m^2 for m moments (the dense Schur complement and its factor)
_SCS_PER_NONZERO = 120.0
_BASE = 150e6  # the interpreter, numpy, scipy and the solver's module
_QICS_BASE = 300e6  # QICS compiles with numba

# Clarabel beyond this many KKT entries is slower than QICS even when it
# fits (measured on I3322 at level 3: one block of order 88, 15.0e6 entries).
_CLARABEL_AUTO_ENTRIES = 4e6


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
    `SolverMemoryError` naming one that fits), or for "auto" Clarabel while
    its dense cone blocks are small, QICS for larger blocks, SCS when even
    QICS does not fit."""
    limit = available_memory() if memory_limit is None else float(memory_limit)
    candidates = ("clarabel", "qics", "scs")
    estimates = {name: estimate_memory(problem, name) for name in candidates}
    if solver != "auto":
        need = estimate_memory(problem, solver)
        if limit is None or need <= limit:
            return solver
        fits = [name for name in candidates if name != solver and estimates[name] <= limit and _installed(name)]
        hint = f"solver='{fits[0]}' fits (about {_text(estimates[fits[0]])})" if fits else "no backend fits"
        raise SolverMemoryError(
            f"solver '{solver}' would need about {_text(need)} for this problem ({_describe(problem)}), "
            f"more than the {_text(limit)} available; {hint}",
            estimates=estimates,
        )
    kkt = sum((n * (n + 1) // 2) ** 2 for n in (block.size for block in problem.psd))
    has_qics = _installed("qics")
    order = (["clarabel"] if kkt <= _CLARABEL_AUTO_ENTRIES or not has_qics else []) + (["qics"] if has_qics else [])
    for name in order + ["scs"]:
        if limit is None or estimates[name] <= limit:
            return name
    raise SolverMemoryError(
        f"no backend fits this problem ({_describe(problem)}) in the {_text(limit)} available: "
        + ", ".join(f"{name} about {_text(size)}" for name, size in estimates.items()),
        estimates=estimates,
    )


def _describe(problem):
    sizes = sorted((block.size for block in problem.psd), reverse=True)
    shown = ", ".join(str(n) for n in sizes[:4]) + (", ..." if len(sizes) > 4 else "")
    return f"{problem.num_variables} variables, semidefinite blocks of order {shown}"
