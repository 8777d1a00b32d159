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


def _entries(np, matrix_numbers, block_number, i, j, values):
    keep = values != 0
    return [a[keep] for a in (matrix_numbers, np.full(values.shape, block_number), i, j, values)]


def _linear_rows(np, sp, A, first_row, signs, block_number):
    """Diagonal entries of the rows of A (summed, zeros dropped), the r-th
    row written once per sign at diagonal position first_row + len(signs) r
    + its place among the signs (1-based)."""
    A = sp.csr_matrix(A, copy=True)
    A.sum_duplicates()
    A = A.tocoo()
    out = []
    for place, sign in enumerate(signs):
        d = first_row + len(signs) * A.row.astype(np.int64) + place + 1
        out.append(_entries(np, A.col.astype(np.int64) + 1, block_number, d, d, sign * A.data))
    return out


def write_problem(problem, path, *, sense):
    import numpy as np
    import scipy.sparse as sp

    nvars = problem.num_variables
    sizes = []
    parts = []  # arrays (matrix number, block number, i, j, value), 1-based, i <= j
    for number, block in enumerate(problem.psd, start=1):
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
        flat = summed.row.astype(np.int64)
        parts.append(_entries(np, summed.col.astype(np.int64) + 1, number, flat // n + 1, flat % n + 1, summed.data))
        sizes.append(n)

    # Linear rows as one diagonal block; an equality is two opposite rows.
    m_eq, m_ineq = problem.A_eq.shape[0], problem.A_ineq.shape[0]
    if m_eq + m_ineq:
        number = len(sizes) + 1
        b_eq = np.asarray(problem.b_eq, dtype=float)
        b_ineq = np.asarray(problem.b_ineq, dtype=float)
        rows_eq = np.arange(m_eq, dtype=np.int64)
        rows_ineq = 2 * m_eq + np.arange(m_ineq, dtype=np.int64) + 1
        zero = np.zeros(m_eq, dtype=np.int64)
        parts.append(_entries(np, zero, number, 2 * rows_eq + 1, 2 * rows_eq + 1, b_eq))
        parts.append(_entries(np, zero, number, 2 * rows_eq + 2, 2 * rows_eq + 2, -b_eq))
        parts.append(_entries(np, np.zeros(m_ineq, dtype=np.int64), number, rows_ineq, rows_ineq, b_ineq))
        parts.extend(_linear_rows(np, sp, problem.A_eq, 0, (1.0, -1.0), number))
        parts.extend(_linear_rows(np, sp, problem.A_ineq, 2 * m_eq, (1.0,), number))
        sizes.append(-(2 * m_eq + m_ineq))

    matrix, block_number, i, j, values = (
        np.concatenate([p[k] for p in parts]) if parts else np.zeros(0) for k in range(5)
    )
    order = np.lexsort((j, i, block_number, matrix))
    columns = [a[order].astype(np.int64).tolist() for a in (matrix, block_number, i, j)]
    # repr is the shortest text that reads back to the same double.
    texts = map(repr, values[order].astype(float).tolist())
    with open(path, "w", encoding="ascii") as out:
        out.write("* moment relaxation written by kalvorin\n")
        if sense == "maximize":
            out.write("* maximisation: c is the negated objective, the optimal value the negated maximum\n")
        if problem.real_data and not problem.is_real:
            out.write("* variables: one per canonical moment, its real part (the data are real, imaginary parts 0)\n")
        else:
            out.write("* variables: one per real canonical moment, two per non-real one (real, imaginary part)\n")
        out.write(f"{nvars}\n{len(sizes)}\n")
        out.write(" ".join(str(size) for size in sizes) + "\n")
        out.write(" ".join(_number(v) for v in np.asarray(problem.c, dtype=float).tolist()) + "\n")
        out.writelines(map("{} {} {} {} {}\n".format, *columns, texts))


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
