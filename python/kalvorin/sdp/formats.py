"""File formats of assembled programs: the SDPA sparse format (``.dat-s``).

The format states: minimise c @ x subject to
X = F_1 x_1 + ... + F_m x_m - F_0 positive semidefinite, X block diagonal.
A file holds comment lines (starting with '*' or '"'), then m, the number of
blocks, the block sizes (negative for a diagonal block), the m entries of c,
and one line "matrix block i j value" per non-zero upper-triangle entry,
matrix 0 being F_0 and indices 1-based.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from typing import Dict, List, Tuple

from kalvorin.sdp.assembly import to_conic


def _number(value):
    # repr is the shortest text that reads back to the same double.
    text = repr(float(value))
    return "0" if text in ("0.0", "-0.0") else text


def write_problem(problem, path, *, sense):
    import numpy as np
    import scipy.sparse as sp

    nvars = problem.num_variables
    blocks = []  # (size, [(matrix number, i, j, value)]) with 1-based i <= j
    for block in problem.psd:
        n = block.size
        upper = block.rows <= block.cols
        summed = sp.coo_matrix(
            sp.csr_matrix(
                (
                    block.values[upper],
                    (block.rows[upper] * n + block.cols[upper], block.columns[upper]),
                ),
                shape=(n * n, nvars),
            )
        )
        lines = [
            (int(k) + 1, int(flat) // n + 1, int(flat) % n + 1, float(v))
            for flat, k, v in zip(summed.row, summed.col, summed.data)
            if v != 0.0
        ]
        blocks.append((n, lines))

    # Linear rows as one diagonal block; an equality is two opposite rows.
    diagonal = []
    rows = []
    A_eq = problem.A_eq.tocsr()
    for r in range(A_eq.shape[0]):
        lo, hi = A_eq.indptr[r], A_eq.indptr[r + 1]
        coefficients = list(zip(A_eq.indices[lo:hi].tolist(), A_eq.data[lo:hi].tolist()))
        rows.append((coefficients, float(problem.b_eq[r])))
        rows.append(([(k, -v) for k, v in coefficients], -float(problem.b_eq[r])))
    A_ineq = problem.A_ineq.tocsr()
    for r in range(A_ineq.shape[0]):
        lo, hi = A_ineq.indptr[r], A_ineq.indptr[r + 1]
        rows.append((list(zip(A_ineq.indices[lo:hi].tolist(), A_ineq.data[lo:hi].tolist())), float(problem.b_ineq[r])))
    for d, (coefficients, rhs) in enumerate(rows, start=1):
        if rhs != 0.0:
            diagonal.append((0, d, d, rhs))
        diagonal.extend((k + 1, d, d, v) for k, v in coefficients if v != 0.0)
    if rows:
        blocks.append((-len(rows), diagonal))

    entries = sorted(
        (matrix, number, i, j, value)
        for number, (_, lines) in enumerate(blocks, start=1)
        for matrix, i, j, value in lines
    )
    with open(path, "w", encoding="ascii") as out:
        out.write("* moment relaxation written by kalvorin\n")
        if sense == "maximize":
            out.write("* maximisation: c is the negated objective, the optimal value the negated maximum\n")
        if problem.real_data and not problem.is_real:
            out.write("* variables: one per canonical moment, its real part (the data are real, imaginary parts 0)\n")
        else:
            out.write("* variables: one per real canonical moment, two per non-real one (real, imaginary part)\n")
        out.write(f"{nvars}\n{len(blocks)}\n")
        out.write(" ".join(str(size) for size, _ in blocks) + "\n")
        out.write(" ".join(_number(v) for v in np.asarray(problem.c, dtype=float)) + "\n")
        for matrix, number, i, j, value in entries:
            out.write(f"{matrix} {number} {i} {j} {_number(value)}\n")


@dataclass
class SdpaData:
    """A problem read from an SDPA sparse file: `c`, `block_sizes` (negative
    for diagonal blocks) and `entries` {(matrix, block): {(i, j): value}}
    with 0-based i <= j and 1-based matrix and block numbers as in the file."""

    c: object
    block_sizes: List[int]
    entries: Dict[Tuple[int, int], Dict[Tuple[int, int], float]] = field(default_factory=dict)

    @property
    def num_variables(self):
        return len(self.c)

    def matrix(self, matrix, block):
        """F_matrix restricted to `block` as a dense symmetric array."""
        import numpy as np

        n = abs(self.block_sizes[block - 1])
        out = np.zeros((n, n))
        for (i, j), value in self.entries.get((matrix, block), {}).items():
            out[i, j] += value
            if i != j:
                out[j, i] += value
        return out

    def slack(self, x):
        """The blocks of F_1 x_1 + ... + F_m x_m - F_0 at `x`."""
        out = []
        for block in range(1, len(self.block_sizes) + 1):
            total = -self.matrix(0, block)
            for k, value in enumerate(x, start=1):
                if value != 0.0 and (k, block) in self.entries:
                    total = total + value * self.matrix(k, block)
            out.append(total)
        return out


def read_problem(path):
    import numpy as np

    with open(path, encoding="ascii") as f:
        lines = [line for line in f if line.strip() and line.lstrip()[0] not in '*"']
    # Sizes and vectors may be decorated with braces, parentheses and commas.
    tokens = lambda line: [t for t in re.split(r"[\s,{}()]+", line) if t]
    m = int(tokens(lines[0])[0])
    nblocks = int(tokens(lines[1])[0])
    sizes = [int(float(t)) for t in tokens(lines[2])[:nblocks]]
    position = 3
    c = []
    while len(c) < m:
        c.extend(float(t) for t in tokens(lines[position]))
        position += 1
    if len(c) != m:
        raise ValueError(f"{path}: expected {m} objective coefficients, found {len(c)}")
    data = SdpaData(np.asarray(c, dtype=float), sizes)
    for line in lines[position:]:
        parts = tokens(line)
        if len(parts) != 5:
            raise ValueError(f"{path}: malformed entry line {line.strip()!r}")
        matrix, block, i, j = (int(p) for p in parts[:4])
        value = float(parts[4])
        i, j = min(i, j) - 1, max(i, j) - 1
        if not (0 <= matrix <= m and 1 <= block <= nblocks and j < abs(sizes[block - 1])):
            raise ValueError(f"{path}: entry out of range {line.strip()!r}")
        if sizes[block - 1] < 0 and i != j:
            raise ValueError(f"{path}: off-diagonal entry in a diagonal block {line.strip()!r}")
        cell = data.entries.setdefault((matrix, block), {})
        cell[(i, j)] = cell.get((i, j), 0.0) + value
    return data


def write_sdpa(relaxation, path, *, sense="minimize"):
    """Writes the relaxation in the SDPA sparse format (``.dat-s``).

    SDPA reads: minimise c @ x subject to F_1 x_1 + ... + F_m x_m - F_0
    positive semidefinite. Linear rows go into one diagonal block, each
    equality as two opposite inequalities; a Hermitian matrix with non-real
    entries is written through its real embedding. For ``sense="maximize"``
    the objective is negated (the file's optimal value is then the negated
    maximum), as its header comment says. Returns the `ConicProblem`."""
    problem = to_conic(relaxation, sense=sense)
    write_problem(problem, path, sense=sense)
    return problem


def read_sdpa(path):
    """Reads an SDPA sparse file (see `SdpaData`)."""
    return read_problem(path)
