"""Facial reduction of the conic program before it reaches a solver.

The diagonal rule: a moment that occurs in no objective term and no linear
row, and in the semidefinite blocks only on diagonals with non-negative
coefficients, can grow without limit at no cost and without touching
anything else; the blocks are then positive semidefinite as soon as the
submatrices without those diagonal rows and columns are. So the moment is
deleted together with the rows and columns of its diagonal entries. That
deletion can leave other moments in the same situation (or in no place at
all), hence the rule is repeated until nothing changes. The optimal value is
unchanged; the deleted moments are undetermined.

Without the reduction such a moment is bounded by nothing, and interior
point solvers let it drift far out: their stopping tests are relative to the
size of the iterate, so a drift of 1e4 lets the value move by 1e-4 while the
solver reports success (the top-degree moments of a Lasserre relaxation
with box constraints are the typical case).
"""

from __future__ import annotations

from dataclasses import dataclass, replace
from typing import Any, List

from kalvorin.sdp._common import _numpy
from kalvorin.sdp.assembly import ConicProblem, PsdBlock

__all__ = ["Reduction", "reduce"]


@dataclass
class Reduction:
    """What the reduction removed.

    `problem` is the reduced program (variables renumbered in the order of
    `kept`), `kept` and `removed` the columns of the original variables that
    stay and go, `kept_rows[k]` the rows and columns of block k of the
    original program that stay (a block whose rows all go keeps an empty
    array and is absent from the reduced program; `block_map[k]` is its
    position there, or None)."""

    problem: ConicProblem
    kept: Any
    removed: Any
    kept_rows: List[Any]
    block_map: List[Any]

    @property
    def fired(self):
        return bool(self.removed.size)

    def expand(self, x_reduced):
        """The variable vector of the original program, nan where removed."""
        np = _numpy()
        out = np.full(self.kept.size + self.removed.size, np.nan)
        out[self.kept] = x_reduced
        return out


class _ReducedVariables:
    """The moment list of a reduced program, in its own column numbers (a
    removed column reads None)."""

    def __init__(self, variables, new_column, count):
        self.count = count
        self.moments = []
        for m in variables.moments:
            re = int(new_column[m.re])
            im = None if m.im is None else int(new_column[m.im])
            self.moments.append(_Column(m.index, m.monomial, None if re < 0 else re, None if im is not None and im < 0 else im))

    def get(self, monomial):  # pragma: no cover - not used on reduced programs
        return None


@dataclass(frozen=True)
class _Column:
    index: int
    monomial: Any
    re: Any
    im: Any


def _merged(np, block: PsdBlock):
    """The block's entries with duplicates summed and zeros dropped."""
    if block.values.size == 0:
        return block.rows, block.cols, block.columns, block.values
    n = block.size
    key = (block.columns.astype(np.int64) * n + block.rows) * n + block.cols
    unique, inverse = np.unique(key, return_inverse=True)
    sums = np.zeros(unique.size)
    np.add.at(sums, inverse.ravel(), block.values)
    keep = sums != 0
    unique, sums = unique[keep], sums[keep]
    cols = unique % n
    rows = (unique // n) % n
    columns = unique // (n * n)
    return rows, cols, columns, sums


def reduce(problem: ConicProblem) -> Reduction:
    """Applies the diagonal rule until nothing changes (see the module
    documentation)."""
    np = _numpy()
    nvars = problem.num_variables
    fixed = np.zeros(nvars, dtype=bool)
    fixed[np.flatnonzero(np.asarray(problem.c) != 0)] = True
    for A in (problem.A_eq, problem.A_ineq):
        if A.shape[0]:
            A = A.tocsc()
            A.eliminate_zeros()
            fixed[np.flatnonzero(np.diff(A.indptr))] = True

    blocks = [_merged(np, block) for block in problem.psd]
    alive = [np.ones(block.size, dtype=bool) for block in problem.psd]
    removed = np.zeros(nvars, dtype=bool)
    while True:
        present = np.zeros(nvars, dtype=bool)
        bad = np.zeros(nvars, dtype=bool)
        live_entries = []
        for (rows, cols, columns, values), rows_alive in zip(blocks, alive):
            live = rows_alive[rows] & rows_alive[cols]
            r, c, k, v = rows[live], cols[live], columns[live], values[live]
            live_entries.append((r, c, k, v))
            present[k] = True
            diagonal = r == c
            bad[k[~diagonal]] = True
            bad[k[diagonal & (v < 0)]] = True
        candidates = present & ~bad & ~fixed & ~removed
        # Moments left in no block, no row and no objective term are free.
        orphans = ~present & ~fixed & ~removed
        if not candidates.any() and not orphans.any():
            break
        removed |= candidates | orphans
        for (r, c, k, _), rows_alive in zip(live_entries, alive):
            drop = (r == c) & candidates[k]
            rows_alive[r[drop]] = False

    if not removed.any():
        return Reduction(
            problem=problem,
            kept=np.arange(nvars),
            removed=np.zeros(0, dtype=np.int64),
            kept_rows=[np.arange(block.size) for block in problem.psd],
            block_map=list(range(len(problem.psd))),
        )

    kept = np.flatnonzero(~removed)
    new_column = np.full(nvars, -1, dtype=np.int64)
    new_column[kept] = np.arange(kept.size)
    psd, kept_rows, block_map = [], [], []
    for block, (rows, cols, columns, values), rows_alive in zip(problem.psd, blocks, alive):
        stay = np.flatnonzero(rows_alive)
        kept_rows.append(stay)
        if not stay.size:
            block_map.append(None)
            continue
        if block.embedded:
            # Rows of a real embedding go in pairs (i, i + n); the rule
            # removes both, since a real diagonal moment sits on both.
            half = block.size // 2
            assert np.array_equal(rows_alive[:half], rows_alive[half:])
        new_row = np.full(block.size, -1, dtype=np.int64)
        new_row[stay] = np.arange(stay.size)
        live = rows_alive[rows] & rows_alive[cols]
        block_map.append(len(psd))
        psd.append(
            PsdBlock(
                block.label,
                int(stay.size),
                new_row[rows[live]],
                new_row[cols[live]],
                new_column[columns[live]],
                values[live],
                block.embedded,
            )
        )
    reduced = replace(
        problem,
        c=np.asarray(problem.c)[kept],
        A_eq=problem.A_eq.tocsc()[:, kept].tocsr(),
        A_ineq=problem.A_ineq.tocsc()[:, kept].tocsr(),
        psd=psd,
        _variables=_ReducedVariables(problem._variables, new_column, int(kept.size)),
    )
    return Reduction(
        problem=reduced,
        kept=kept,
        removed=np.flatnonzero(removed),
        kept_rows=kept_rows,
        block_map=block_map,
    )


# Above this many KKT entries the completion is skipped (it would cost as
# much as the solve); the removed moments then stay nan in `Result.x` too.
_COMPLETION_LIMIT = 4e6


def complete(problem: ConicProblem, reduction: Reduction, x_kept):
    """A feasible choice of the removed moments given the kept ones: the
    variable vector of the original program, or the expansion with nan
    where no choice was found.

    The removed moments are undetermined, but a point of the whole program
    is useful (a moment matrix that is positive semidefinite, a point that
    other formulations of the same program can check). The kept moments
    are fixed; the removed ones solve a small program: minimise s (plus a
    tiny multiple of the removed diagonal moments, to keep them finite)
    subject to every block touched by them plus s I being positive
    semidefinite."""
    np = _numpy()
    x = reduction.expand(x_kept)
    removed = reduction.removed
    if not removed.size:
        return x
    touched = [k for k, block in enumerate(problem.psd) if np.isin(block.columns, removed).any()]
    if sum((problem.psd[k].size * (problem.psd[k].size + 1) // 2) ** 2 for k in touched) > _COMPLETION_LIMIT:
        return x
    try:
        clarabel = __import__("clarabel")
    except ImportError:
        return x
    from kalvorin.sdp._common import _sparse
    from kalvorin.sdp.backends import svec

    sp = _sparse()
    nr = removed.size
    local = {int(j): i for i, j in enumerate(removed)}
    known = np.where(np.isnan(x), 0.0, x)
    A_parts, b_parts = [], []
    scale = 1.0
    for k in touched:
        block = problem.psd[k]
        is_removed = np.isin(block.columns, removed)
        # Constant part: the kept moments at their values.
        constant = PsdBlock(
            block.label, block.size, block.rows[~is_removed], block.cols[~is_removed],
            np.zeros(int((~is_removed).sum()), dtype=np.int64),
            block.values[~is_removed] * known[block.columns[~is_removed]], block.embedded,
        )
        C = np.asarray(svec(constant, "clarabel", 1).todense()).ravel()
        scale = max(scale, float(np.abs(C).max()) if C.size else 1.0)
        variable = PsdBlock(
            block.label, block.size, block.rows[is_removed], block.cols[is_removed],
            np.array([local[int(j)] for j in block.columns[is_removed]], dtype=np.int64),
            block.values[is_removed], block.embedded,
        )
        S = svec(variable, "clarabel", nr)
        identity = PsdBlock(block.label, block.size, np.arange(block.size), np.arange(block.size),
                            np.zeros(block.size, dtype=np.int64), np.ones(block.size), block.embedded)
        I = svec(identity, "clarabel", 1)
        # s = C + S x + s I  in the PSD cone:  -[S, I] (x, s) + s_cone = C
        A_parts.append(-sp.hstack([S, I], format="csc"))
        b_parts.append(C)
    A = sp.vstack(A_parts + [sp.csc_matrix(([-1.0], ([0], [nr])), shape=(1, nr + 1))], format="csc")
    b = np.concatenate(b_parts + [np.zeros(1)])
    q = np.zeros(nr + 1)
    q[nr] = 1.0
    diagonal = set()
    for k in touched:
        block = problem.psd[k]
        on = np.isin(block.columns, removed) & (block.rows == block.cols)
        diagonal.update(int(j) for j in block.columns[on])
    for j in diagonal:
        q[local[j]] = 1e-8 / scale
    cones = [clarabel.PSDTriangleConeT(problem.psd[k].size) for k in touched] + [clarabel.NonnegativeConeT(1)]
    settings = clarabel.DefaultSettings()
    settings.verbose = False
    try:
        solution = clarabel.DefaultSolver(sp.csc_matrix((nr + 1, nr + 1)), q, A, b, cones, settings).solve()
    except Exception:
        return x
    if str(solution.status).split(".")[-1] not in ("Solved", "AlmostSolved"):
        return x
    values = np.asarray(solution.x, dtype=float)[:nr]
    x[removed] = values
    return x
