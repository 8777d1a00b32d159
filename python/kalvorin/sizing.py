"""How big a relaxation will be, before it is built.

`relaxation_size` takes the arguments of
:func:`kalvorin.relaxations.get_relaxation` and returns, without building any
matrix, the generating-set sizes and the order of every moment and localising
matrix (exact), their entry counts, and an estimate of the memory the build
needs at its peak::

    from kalvorin.sizing import relaxation_size

    size = relaxation_size(variables, 6, objective, substitutions=rules)
    size.moment_matrices[0].order     # 11665: rows of the moment matrix
    size.moment_matrices[0].moments   # canonical moments (distinct entries)
    size.peak_bytes                   # about 4.2e9: memory the build needs

The moments are counted by the builder's own walk over the matrix cells,
keeping an 8-byte fingerprint per distinct product instead of the matrix (a
twentieth of the build's memory or less); it takes roughly the time of the
walk, a good part of the build's. With ``count_moments=False`` only the
generating sets are enumerated (fast, exact orders) and the moments are
estimated as a quarter of the cells.

The builder refuses, before building any matrix, a relaxation whose estimated
peak memory exceeds a limit: ``get_relaxation`` then raises ``ValueError``
giving the estimate. The limit is a process-wide setting (``get_relaxation``
takes no such argument): by default twice the machine's physical memory, so
that nothing the machine can hold is refused, while a level such as 255 is
refused at once instead of growing until memory runs out::

    from kalvorin import sizing

    sizing.memory_limit()                  # the limit in force, in bytes
    sizing.set_memory_limit(200 * 2**30)   # 200 GiB
    sizing.set_memory_limit(None)          # no limit
    sizing.set_memory_limit(sizing.DEFAULT)  # back to the default

`problem_size` does the same for :func:`kalvorin.problems.build_relaxation`
(levels such as ``"1+AB"``, general substitution rules), and `describe`
prints what a built relaxation holds (its classes print Python's default
representation). The builder also logs
the sizes and the duration of each step at DEBUG level under the logger
``kalvorin.relaxations.progress``.
"""

from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

from kalvorin import _accelerate
from kalvorin.polynomials import RewritingStrategy

__all__ = [
    "DEFAULT",
    "MatrixSize",
    "RelaxationSize",
    "describe",
    "memory_limit",
    "problem_size",
    "relaxation_size",
    "set_memory_limit",
]

# Passed to set_memory_limit: back to twice the physical memory.
DEFAULT = -1


@dataclass(frozen=True)
class MatrixSize:
    """One symbolic matrix of a relaxation."""

    order: int
    """Rows (and columns): the number of generating monomials (exact)."""
    cells: int
    """Cells of the upper triangle, diagonal included: order * (order + 1) // 2."""
    moments: int
    """Canonical moments (distinct entries up to adjoints): counted for moment
    matrices when ``moments_counted``, otherwise estimated (an upper bound for
    localising matrices)."""
    moments_counted: bool
    bytes: int
    """Memory the finished matrix holds (estimate)."""


@dataclass(frozen=True)
class RelaxationSize:
    """The sizes of a relaxation, per moment matrix index."""

    level_sizes: Dict[int, Tuple[int, ...]]
    """Per index, the number of generating monomials of each word length 0, 1,
    ... up to the integer level (words a level string names and monomials a
    level list gives come on top: ``order`` counts them)."""
    moment_matrices: Dict[int, MatrixSize]
    localising_matrices_equalities: Dict[int, List[MatrixSize]]
    localising_matrices_inequalities: Dict[int, List[MatrixSize]]
    peak_bytes: int
    """The most memory the build needs at once (estimate)."""
    kept_bytes: int
    """The memory the finished relaxation holds (estimate)."""
    complete: bool
    """False when the generating sets were not enumerated to the end because
    the relaxation already needs more than twice the memory limit: the figures
    are then lower bounds (and indices past the first one that overflowed are
    left out)."""


def relaxation_size(variables, level, objective, *, count_moments=True, **arguments) -> RelaxationSize:
    """The sizes of ``get_relaxation(variables, level, objective, **arguments)``
    without building it. The arguments are checked and converted exactly as
    ``get_relaxation`` does, with the same errors; operator constraints it
    would refuse are refused here too. Ctrl-C interrupts it."""
    return _sizes(_accelerate._relaxation_size(variables, level, objective, count_moments=count_moments, **arguments))


def problem_size(
    variables,
    level,
    objective,
    *,
    substitutions=None,
    operator_constraints=None,
    moment_constraints=None,
    normalization_constraints=None,
    substitution_strategy=RewritingStrategy.Greedy,
    assume_real=False,
    count_moments=True,
) -> RelaxationSize:
    """The sizes of :func:`kalvorin.problems.build_relaxation` with these
    arguments, without building it: levels as an int, an NPA string such as
    ``"1+AB"`` or a list of monomials, and general substitution rules. With
    rules whose right sides are 0 or polynomials the moments are estimated,
    not counted."""
    from kalvorin.problems import _native_build

    return _sizes(
        _native_build(
            variables,
            level,
            objective,
            substitutions,
            operator_constraints,
            moment_constraints,
            normalization_constraints,
            substitution_strategy,
            assume_real,
            True,
            count_moments,
        )
    )


def _sizes(raw) -> RelaxationSize:
    indices = raw["indices"]
    return RelaxationSize(
        level_sizes={k: tuple(v["level_sizes"]) for k, v in indices.items()},
        moment_matrices={k: MatrixSize(*v["moment_matrix"]) for k, v in indices.items()},
        localising_matrices_equalities={k: [MatrixSize(*m) for m in v["localising_equalities"]] for k, v in indices.items()},
        localising_matrices_inequalities={
            k: [MatrixSize(*m) for m in v["localising_inequalities"]] for k, v in indices.items()
        },
        peak_bytes=raw["peak_bytes"],
        kept_bytes=raw["kept_bytes"],
        complete=raw["complete"],
    )


def memory_limit() -> Optional[int]:
    """The builder's memory limit in bytes, or None when there is none."""
    return _accelerate._memory_limit()


def set_memory_limit(limit: Optional[int]) -> None:
    """Sets the builder's memory limit for the whole process: a positive
    number of bytes, None for no limit, or DEFAULT for twice the physical
    memory. A relaxation whose estimated peak memory exceeds it is refused
    with ValueError before any matrix is built."""
    if isinstance(limit, bool) or not (limit is None or isinstance(limit, int)):
        raise TypeError("the memory limit must be an int (bytes) or None")
    _accelerate._set_memory_limit(limit)


def describe(relaxation) -> str:
    """A few lines that say what a built relaxation holds: its class, and per
    moment matrix index the generating monomials by degree, the order and
    canonical monomials of the moment matrix, the localising matrices, and
    the number of moment constraints::

        >>> print(describe(relaxation))
        RealValuedNonCommutativeSdpRelaxation (real-valued, non-commutative)
          index 0: 5 generating monomials (degree 0: 1, 1: 4), moment matrix 5 x 5 with 11 canonical monomials
          moment equalities: 1, moment inequalities: 0

    It reads the relaxation's keys and generating sets, not the position
    tables of its matrices, so it stays cheap for large relaxations."""
    try:
        moment_matrices = relaxation.moment_matrices
        generating_sets = relaxation.generating_sets
        is_real = relaxation.is_real
    except AttributeError:
        raise TypeError(
            f"expected a relaxation returned by get_relaxation or build_relaxation, not {type(relaxation).__name__}"
        ) from None
    name = type(relaxation).__name__
    kind = "non-commutative" if "NonCommutative" in name else "commutative"
    lines = [f"{name} ({'real' if is_real else 'complex'}-valued, {kind})"]
    groups = (
        ("equality", relaxation.localising_moment_matrices_equalities),
        ("inequality", relaxation.localising_moment_matrices_inequalities),
    )
    for index, matrix in moment_matrices.items():
        generators = generating_sets.get(index, [])
        degrees: Dict[int, int] = {}
        for monomial in generators:
            degrees[len(monomial)] = degrees.get(len(monomial), 0) + 1
        by_degree = ", ".join(f"{d}: {n}" if i else f"degree {d}: {n}" for i, (d, n) in enumerate(sorted(degrees.items())))
        # One index per canonical monomial, without exporting any position.
        moments = len(matrix.key_indices(matrix))
        lines.append(
            f"  index {index}: {len(generators)} generating monomials ({by_degree}), "
            f"moment matrix {matrix.size} x {matrix.size} with {moments} canonical monomials"
        )
        for which, group in groups:
            localising = group.get(index, [])
            if localising:
                orders = ", ".join(str(m.size) for m in localising)
                lines.append(f"    {len(localising)} localising matrices of operator {which} constraints, orders {orders}")
    lines.append(
        f"  moment equalities: {len(relaxation.moment_equalities)}, "
        f"moment inequalities: {len(relaxation.moment_inequalities)}"
    )
    return "\n".join(lines)
