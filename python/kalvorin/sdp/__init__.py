"""Numerical solution of moment relaxations.

`solve` turns a relaxation returned by `kalvorin.get_relaxation` into a conic
program (a linear objective, linear equalities and inequalities, and
semidefinite blocks), removes the moments that nothing bounds (facial
reduction), chooses a solver that fits in memory (Clarabel, QICS or SCS,
called directly with sparse matrices) and decides the status from residuals
it computes itself::

    from kalvorin.sdp import solve

    result = solve(relaxation, sense="maximize")
    result.raise_for_status()
    print(result.value, result.moment(A0 * B0))

`to_conic` exposes the assembled program for other solvers, `to_cvxpy`
makes a cvxpy problem of it (with the map from canonical monomial to cvxpy
expression, to add variables and constraints), `write_sdpa` exports it in
the SDPA sparse format and `read_sdpa` reads such a file back.

numpy, scipy and the solvers are an optional extra
(``pip install '.[solve]'`` from a source checkout); they are imported only when a function of
this module needs them, so ``import kalvorin`` never requires them.

Decision variables: one real variable per real canonical moment and two (real
and imaginary part) per non-real one, for every moment matrix index. The
moment matrix of an index and the localising matrices of the operator
constraints of that index share them. A Hermitian matrix with non-real
entries is required to be positive semidefinite through its real embedding
[[Re M, -Im M], [Im M, Re M]], which is positive semidefinite exactly when M
is (QICS and SCS receive the Hermitian matrix itself).

The package keeps one module per concern: `assembly` (the conic program),
`modelling` (`to_cvxpy`), `reduction` (facial reduction), `memory` (memory estimates and the choice
of a backend), `backends` (the solvers), `results` (`Result`, residuals,
dual data and moment values), `solving` (`solve`), `formats` (file
formats); every public name is importable from `kalvorin.sdp` itself.
"""

from kalvorin.sdp._common import (
    STATUSES,
    SolverError,
    SolverNotInstalledError,
    UnsupportedRelaxationError,
)
from kalvorin.sdp.assembly import ConicProblem, PsdBlock, to_conic
# svec, triangle_index and _BACKENDS stay reachable here for code that vectorises
# blocks itself or swaps a backend.
from kalvorin.sdp.backends import _BACKENDS, SOLVERS, svec, triangle_index  # noqa: F401
from kalvorin.sdp.formats import read_sdpa, write_sdpa
from kalvorin.sdp.memory import SolverMemoryError, estimate_memory
from kalvorin.sdp.modelling import MomentExpressions, to_cvxpy
from kalvorin.sdp.results import (
    TOLERANCE,
    DualData,
    DualMatrix,
    InaccurateSolutionWarning,
    MomentValues,
    Residuals,
    Result,
    UnboundedRelaxationWarning,
)
from kalvorin.sdp.solving import solve

__all__ = [
    "solve",
    "to_conic",
    "to_cvxpy",
    "MomentExpressions",
    "write_sdpa",
    "read_sdpa",
    "Result",
    "MomentValues",
    "ConicProblem",
    "PsdBlock",
    "SolverError",
    "SolverNotInstalledError",
    "SolverMemoryError",
    "UnsupportedRelaxationError",
    "InaccurateSolutionWarning",
    "UnboundedRelaxationWarning",
    "Residuals",
    "DualData",
    "DualMatrix",
    "estimate_memory",
    "SOLVERS",
    "STATUSES",
    "TOLERANCE",
]
