"""The moments of a state (or a measure) that satisfies a problem's
constraints must satisfy the semidefinite program built from it, and give
its objective: every relaxation contains the truth. Each case evaluates the
program at the true moments, computed independently from matrices (or
points), through every part of the pipeline: rules with signs and phases,
localising matrices of inequalities and equalities, moment constraints,
real and complex data."""

import math

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("scipy")

from kalvorin import generate_commutative_variables, get_relaxation  # noqa: E402
from kalvorin.problems import build_relaxation  # noqa: E402

from states import PAULI, conic_at, embed, hubbard_dimer, measure_moments, pauli_sites, state_moments  # noqa: E402

TOL = 1e-9


def hubbard(level):
    # Its ground state (two particles), with a projector identity as an
    # operator equality, a bounded occupation as a localising inequality,
    # and the particle number as moment constraints.
    a, rules, H, matrix, matrices = hubbard_dimer()
    ad = [x.adjoint() for x in a]
    n = [ad[i] * a[i] for i in range(4)]
    relaxation = build_relaxation(
        list(a), level, H, substitutions=rules,
        operator_constraints=[n[0] * n[0] - n[0] == 0, 1 - n[0] >= 0],
        moment_constraints=[sum(n) == 2, n[0] + n[1] >= 0.5],
    )
    energies, vectors = np.linalg.eigh(matrix)
    return relaxation, state_moments(vectors[:, 0].astype(complex), matrices), energies[0]


def pauli(level):
    # The ground state of a two-site XXZ model with fields, its value of
    # <X0 Y1> fixed as a moment constraint, and a bounded operator as a
    # localising inequality (level 2).
    variables, rules, matrices = pauli_sites(2)
    X0, Y0, Z0, X1, Y1, Z1 = variables
    H = X0 * X1 + Y0 * Y1 + 0.5 * Z0 * Z1 + 0.3 * Z0 + 0.2 * Y1
    matrix = (embed(2, {0: PAULI["X"], 1: PAULI["X"]}) + embed(2, {0: PAULI["Y"], 1: PAULI["Y"]})
              + 0.5 * embed(2, {0: PAULI["Z"], 1: PAULI["Z"]}) + 0.3 * embed(2, {0: PAULI["Z"]})
              + 0.2 * embed(2, {1: PAULI["Y"]}))
    energies, vectors = np.linalg.eigh(matrix)
    moment_of = state_moments(vectors[:, 0], matrices)
    relaxation = build_relaxation(
        variables, level, H, substitutions=rules,
        operator_constraints=[1 - 0.5 * X0 * Y1 - 0.5 * Y1 * X0 >= 0] if level == 2 else None,
        moment_constraints=[X0 * Y1 == float(moment_of(X0 * Y1).real)],
    )
    return relaxation, moment_of, energies[0]


def box(level):
    # A measure on five points of {0 <= x <= 3, 0 <= y <= 4, x^2 + y^2 <= 9,
    # x y >= 1}, through the specified entry point.
    rng = np.random.default_rng(3)
    points = []
    while len(points) < 5:
        p = rng.uniform([0, 0], [3, 4])
        if p @ p <= 9 and p[0] * p[1] >= 1:
            points.append(p)
    weights = rng.dirichlet(np.ones(5))
    x, y = generate_commutative_variables("x", 2, real=True)
    relaxation = get_relaxation(
        [x, y], level, -x - y,
        operator_constraints=[x >= 0, 3 - x >= 0, y >= 0, 4 - y >= 0, x * x + y * y <= 9, x * y - 1 >= 0],
        moment_constraints=[x * y >= 1.0],
    )
    return relaxation, measure_moments(points, weights), -sum(w * (p[0] + p[1]) for p, w in zip(points, weights))


def disc(level):
    # A measure on points of the complex unit disc, a complex objective.
    rng = np.random.default_rng(4)
    points = [[r * complex(math.cos(t), math.sin(t))] for r, t in zip(rng.uniform(0, 1, 4), rng.uniform(0, 6.3, 4))]
    weights = rng.dirichlet(np.ones(4))
    (z,) = generate_commutative_variables("z", 1)
    zc = z.adjoint()
    objective = z * zc - 0.5 * (z + zc) + 0.3j * (z - zc)
    relaxation = get_relaxation([z], level, objective, operator_constraints=[1 - z * zc >= 0],
                                moment_constraints=[z * zc <= 1])
    value = sum(w * (abs(p[0]) ** 2 - p[0].real - 0.6 * p[0].imag) for p, w in zip(points, weights))
    return relaxation, measure_moments(points, weights), value


@pytest.mark.parametrize(
    "case, level",
    [(hubbard, 2), (hubbard, 3), (pauli, 1), (pauli, 2), (box, 2), (box, 3), (disc, 1), (disc, 3)],
    ids=lambda v: getattr(v, "__name__", str(v)),
)
def test_true_moments_satisfy_the_program(case, level):
    relaxation, moment_of, value = case(level)
    at = conic_at(relaxation, moment_of)
    assert at["equalities"] < TOL
    assert at["inequalities"] > -TOL
    assert at["eigenvalue"] > -TOL
    assert at["objective"] == pytest.approx(value, abs=TOL)
