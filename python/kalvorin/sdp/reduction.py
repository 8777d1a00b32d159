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

    @classmethod
    def identity(cls, problem):
        """The reduction that removes nothing."""
        np = _numpy()
        return cls(
            problem=problem,
            kept=np.arange(problem.num_variables),
            removed=np.zeros(0, dtype=np.int64),
            kept_rows=[np.arange(block.size) for block in problem.psd],
            block_map=list(range(len(problem.psd))),
        )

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
    """The moment list of a reduced program, in its own column numbers:
    arrays `re` and `im` over the moments' global ids (-1 for a removed
    column or none), as on the assembly's variable map; the per-moment list
    `moments` (a removed column reads None) is built on first use only."""

    def __init__(self, variables, new_column, count):
        np = _numpy()
        self.count = count
        self.total = variables.total
        self.keysets = variables.keysets
        self.real = variables.real
        self.re = new_column[variables.re]
        self.im = np.where(variables.im >= 0, new_column[np.maximum(variables.im, 0)], -1)
        self._source = variables
        self._moments = None

    @property
    def moments(self):
        if self._moments is None:
            re, im = self.re.tolist(), self.im.tolist()
            self._moments = [
                _Column(m.index, m.monomial, None if re[k] < 0 else re[k], None if im[k] < 0 else im[k])
                for k, m in enumerate(self._source.moments)
            ]
        return self._moments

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


def reduce(problem: ConicProblem, drop=None, diagonal=True) -> Reduction:
    """Applies the diagonal rule until nothing changes (see the module
    documentation).

    `drop` maps a block's position to rows and columns removed from the
    start (those of an implied kernel, see `implied_kernels`: the program
    then carries the rows that make the removal exact); `diagonal=False`
    removes those alone."""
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
    for k, rows in (drop or {}).items():
        alive[k][np.asarray(rows, dtype=np.int64)] = False
    removed = np.zeros(nvars, dtype=bool)
    while diagonal:
        present = np.zeros(nvars, dtype=bool)
        bad = np.zeros(nvars, dtype=bool)
        live_entries = []
        for (rows, cols, columns, values), rows_alive in zip(blocks, alive):
            live = rows_alive[rows] & rows_alive[cols]
            r, c, k, v = rows[live], cols[live], columns[live], values[live]
            live_entries.append((r, c, k, v))
            present[k] = True
            on_diagonal = r == c
            bad[k[~on_diagonal]] = True
            bad[k[on_diagonal & (v < 0)]] = True
        candidates = present & ~bad & ~fixed & ~removed
        # Moments left in no block, no row and no objective term are free.
        orphans = ~present & ~fixed & ~removed
        if not candidates.any() and not orphans.any():
            break
        removed |= candidates | orphans
        for (r, c, k, _), rows_alive in zip(live_entries, alive):
            drop = (r == c) & candidates[k]
            rows_alive[r[drop]] = False

    if not removed.any() and all(rows_alive.all() for rows_alive in alive):
        return Reduction.identity(problem)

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


# Implied kernels: facial reduction of a program without a strictly feasible
# point.
#
# A linear row can force a moment matrix to be singular: in CHSH with
# <A0 B0> = 1, the vector u = e_A0 - e_B0 has u^T M u = 2 - 2 <A0 B0> = 0 on
# every feasible point, so M u = 0 there. No interior point then exists, the
# multipliers of an interior point solver grow without bound near the
# optimum, and a PSD violation of 1e-8 moves the value by 1e-4. Once the
# kernel is known the program can be written without it: M u = 0 is a set of
# linear rows, and given them M is positive semidefinite exactly when its
# principal submatrix without the pivot rows J of u (any rows where the
# kernel basis is invertible) is (M = [I K]^T M_NN [I K] with K read off
# M u = 0). The rows and the smaller block are exact, so the optimal value
# does not change.
#
# The kernel is read off a solve, then proven: candidates are the
# near-kernel eigenvectors of M along which the dual matrix is largest (the
# exposing direction that the multipliers grow along), brought to echelon
# form and rounded to small fractions; a candidate set U is accepted only if
# sum_u u^T M(x) u, a linear function of the moments, is a combination
# w^T (A_eq x - b_eq) of the equality rows with b_eq^T w = 0 (then it is 0 on
# every feasible point, and each u^T M u >= 0 is 0). Nothing unproven is
# used.

# Eigenvalues of M below this (relative to its largest entry) are near-kernel.
_KERNEL_EIGENVALUE = 1e-5
# Rounding of the echelon form: the largest denominator, and the distance
# accepted for a denominator of 1 (divided by the denominator). The basis
# read off the solve mixes in the rest of the kernel by up to the square root
# of the ratio of the dual matrix's small and large eigenvalues (it is
# positive semidefinite), 1e-2 at times; a wrong snap fails the proof.
_KERNEL_DENOMINATOR = 12
_KERNEL_ROUNDING = 3e-2
# Relative residual of the least-squares proof.
_KERNEL_PROOF = 1e-9
# Blocks of larger order are not examined (dense eigendecompositions).
_KERNEL_MAX_ORDER = 2000


@dataclass
class ImpliedKernel:
    """A kernel that the equality rows force on block `block` (its position
    in the program examined): `vectors` (rows, real, over the block's rows;
    a Hermitian block's real embedding carries two per complex vector) with
    M(x) @ v = 0 on every feasible point, and `pivots`, the rows to drop."""

    block: int
    vectors: Any
    pivots: Any


def _round_fractions(np, values):
    """The entries snapped to fractions p/q of the smallest denominator q
    within `_KERNEL_ROUNDING` / q, or None when one has none."""
    flat = np.asarray(values, dtype=float).ravel()
    out = np.full(flat.shape, np.nan)
    for q in range(1, _KERNEL_DENOMINATOR + 1):
        open_ = np.isnan(out)
        if not open_.any():
            break
        snapped = np.round(flat * q) / q
        close = open_ & (np.abs(snapped - flat) <= _KERNEL_ROUNDING / q)
        out[close] = snapped[close]
    if np.isnan(out).any():
        return None
    return out.reshape(np.shape(values))


def _echelon(np, U):
    """Rows spanning the columns of U in reduced echelon form (identity on
    the pivot columns), rounded to small fractions, and the pivots; None
    when the rounding fails."""
    import scipy.linalg

    k = U.shape[1]
    _, _, permutation = scipy.linalg.qr(U.T, pivoting=True, mode="economic")
    pivots = np.sort(permutation[:k])
    R = np.linalg.solve(U[pivots].T, U.T)
    if np.iscomplexobj(R):
        re, im = _round_fractions(np, R.real), _round_fractions(np, R.imag)
        if re is None or im is None:
            return None
        R = re + 1j * im
    else:
        R = _round_fractions(np, R)
        if R is None:
            return None
    return R, pivots


def _quadratic_form(np, block, vectors, nvars):
    """sum_v v^T M(x) v as a vector over the variables."""
    out = np.zeros(nvars)
    for v in vectors:
        out += np.bincount(block.columns, weights=block.values * v[block.rows] * v[block.cols], minlength=nvars)
    return out


def _proven(np, problem, g):
    """Whether g @ x vanishes on every point of the equality rows."""
    scale = max(1.0, float(np.abs(g).max()))
    if not problem.A_eq.shape[0]:
        return float(np.abs(g).max()) <= _KERNEL_PROOF * scale
    from scipy.sparse.linalg import lsqr

    A = problem.A_eq.T.tocsr()
    w = lsqr(A, g, atol=1e-16, btol=1e-16, iter_lim=max(2000, 20 * A.shape[1]))[0]
    residual = float(np.abs(A @ w - g).max())
    offset = abs(float(problem.b_eq @ w))
    size = scale + float(np.abs(problem.b_eq) @ np.abs(w))
    return residual <= _KERNEL_PROOF * scale and offset <= _KERNEL_PROOF * size


def _real_vectors(np, R, embedded, half):
    """Real vectors over the block's rows from echelon rows R (complex over
    the Hermitian rows of an embedded block)."""
    if not embedded:
        return [np.asarray(r, dtype=float) for r in R]
    out = []
    for v in R:
        out.append(np.concatenate([v.real, v.imag]))
        out.append(np.concatenate([-v.imag, v.real]))
    return out


def implied_kernels(problem: ConicProblem, x, Z):
    """The kernels that the equality rows of `problem` provably force on its
    blocks, read off a solution (`x` and the dual matrices `Z`); see the
    comment above. A list of `ImpliedKernel`, empty when none is found."""
    np = _numpy()
    found = []
    for k, (block, W) in enumerate(zip(problem.psd, Z)):
        n = block.size
        if n > _KERNEL_MAX_ORDER or n < 2:
            continue
        M = block.matrix(x)
        half = n // 2
        if block.embedded:
            H = M[:half, :half] + 1j * M[half:, :half]
            D = (W[:half, :half] + W[half:, half:]) + 1j * (W[half:, :half] - W[:half, half:])
        else:
            H, D = M, W
        H = 0.5 * (H + H.conj().T)
        eigenvalues, V = np.linalg.eigh(H)
        scale = max(1.0, float(np.abs(H).max()))
        near = eigenvalues <= _KERNEL_EIGENVALUE * scale
        count = int(near.sum())
        if not count or count == H.shape[0]:
            continue
        Q = V[:, near]
        B = Q.conj().T @ D @ Q
        beta, W_B = np.linalg.eigh(0.5 * (B + B.conj().T))
        order = np.argsort(beta)[::-1]
        beta, G = beta[order], Q @ W_B[:, order]
        # Prefixes ending where the dual weight drops by an order of magnitude.
        sizes = [p for p in range(1, count) if beta[p - 1] > 10.0 * max(beta[p], 0.0)] + [count]
        for p in sorted(set(sizes), reverse=True):
            if beta[p - 1] <= 0.0:
                continue
            echelon = _echelon(np, G[:, :p])
            if echelon is None:
                continue
            R, pivots = echelon
            vectors = _real_vectors(np, R, block.embedded, half)
            if not _proven(np, problem, _quadratic_form(np, block, vectors, problem.num_variables)):
                continue
            if block.embedded:
                pivots = np.concatenate([pivots, pivots + half])
            found.append(ImpliedKernel(k, np.asarray(vectors), np.sort(pivots)))
            break
    return found


def add_kernel_rows(problem: ConicProblem, reduction: Reduction, kernels):
    """The program `problem` (of which `reduction.problem` was examined)
    with the rows M(x) @ v = 0 of each kernel added to its equalities, and
    the rows and columns to drop per block of it (for `reduce`)."""
    np = _numpy()
    sp = __import__("kalvorin.sdp._common", fromlist=["_sparse"])._sparse()
    position = {p: k for k, p in enumerate(reduction.block_map) if p is not None}
    parts, labels, drop = [], [], {}
    nvars = problem.num_variables
    for kernel in kernels:
        k = position[kernel.block]
        block = problem.psd[k]
        stay = reduction.kept_rows[k]
        # Vectors over the original block's rows (zero on rows the diagonal
        # rule removed).
        full = np.zeros((len(kernel.vectors), block.size))
        full[:, stay] = kernel.vectors
        alive = np.zeros(block.size, dtype=bool)
        alive[stay] = True
        live = alive[block.rows] & alive[block.cols]
        r, c, j, v = block.rows[live], block.cols[live], block.columns[live], block.values[live]
        for number, u in enumerate(full):
            weight = v * u[c]
            A = sp.csr_matrix((weight, (r, j)), shape=(block.size, nvars))
            A.sum_duplicates()
            A.eliminate_zeros()
            filled = np.flatnonzero(np.diff(A.indptr))
            parts.append(A[filled])
            labels.extend(
                f"{block.label}, row {int(i)} of the implied kernel vector {number} (M v = 0)" for i in filled
            )
        drop.setdefault(k, []).extend(stay[kernel.pivots].tolist())
    from kalvorin.sdp.assembly import _Labels

    eq_labels = _Labels()
    eq_labels.extend(len(problem.eq_labels), lambda i, old=problem.eq_labels: old[i])
    added = list(labels)
    eq_labels.extend(len(added), lambda i: added[i])
    A_eq = sp.vstack([problem.A_eq] + parts, format="csr")
    b_eq = np.concatenate([problem.b_eq, np.zeros(A_eq.shape[0] - problem.A_eq.shape[0])])
    return replace(problem, A_eq=A_eq, b_eq=b_eq, eq_labels=eq_labels), drop
