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

from kalvorin import generate_commutative_variables, generate_noncommutative_variables, get_relaxation  # noqa: E402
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


def circle(level):
    # A measure on the unit circle, the circle as the rule x^2 -> 1 - y^2.
    rng = np.random.default_rng(12)
    points = [[math.cos(t), math.sin(t)] for t in rng.uniform(0, 2 * math.pi, 5)]
    weights = rng.dirichlet(np.ones(5))
    x, y = generate_commutative_variables("x", 2, real=True)
    relaxation = build_relaxation([x, y], level, x + y + x * y, substitutions={x * x: 1 - y * y},
                                  operator_constraints=[y + 1 >= 0])
    return relaxation, measure_moments(points, weights), sum(
        w * (p[0] + p[1] + p[0] * p[1]) for p, w in zip(points, weights))


def bell(level):
    # Projective measurements with three and two outcomes on a random
    # state of two qutrits, a random Collins-Gisin table.
    from kalvorin.bell import Scenario

    rng = np.random.default_rng(13)
    scenario = Scenario([[3, 2], [2, 3]])
    d = 3
    matrices = {}
    for party, (label, inputs) in enumerate(zip("AB", scenario.operators)):
        for x, outcomes in enumerate(inputs):
            basis, _ = np.linalg.qr(rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d)))
            groups = np.array_split(np.arange(d), scenario.outcomes[party][x])
            for op, group in zip(outcomes, groups):
                projector = basis[:, group] @ basis[:, group].conj().T
                matrices[str(op)] = np.kron(projector, np.eye(d)) if label == "A" else np.kron(np.eye(d), projector)
    psi = rng.normal(size=d * d) + 1j * rng.normal(size=d * d)
    moment_of = state_moments(psi / np.linalg.norm(psi), matrices)
    relaxation = scenario.relaxation(rng.normal(size=scenario.cg_shape), level, form="cg")
    value = sum(complex(c) * moment_of(m) for m, c in relaxation.objective.as_dict().items()).real
    return relaxation, moment_of, value


def mixed(level):
    # Two qubits (index 0, Pauli phases) and two fermionic modes (index 1)
    # in one complex-valued relaxation: each index reads its own state.
    from states import fermion_rules, jordan_wigner

    variables, rules, pauli_matrices = pauli_sites(2)
    X0, Y0, Z0, X1, Y1, Z1 = variables
    a = generate_noncommutative_variables("a", 2, moment_matrix_id=1)
    ad, fermionic = fermion_rules(a)
    rules.update(fermionic)
    A = jordan_wigner(2)
    H = X0 * X1 + 0.4 * Y0 + ad[0] * a[1] + ad[1] * a[0] + 2 * ad[0] * a[0] * ad[1] * a[1]
    qubits = embed(2, {0: PAULI["X"], 1: PAULI["X"]}) + 0.4 * embed(2, {0: PAULI["Y"]})
    modes = A[0].T @ A[1] + A[1].T @ A[0] + 2 * A[0].T @ A[0] @ A[1].T @ A[1]
    states = [np.linalg.eigh(qubits)[1][:, 0], np.linalg.eigh(modes)[1][:, 0].astype(complex)]
    moments = [state_moments(states[0], pauli_matrices),
               state_moments(states[1], {f"a({i})": m for i, m in enumerate(A)})]
    relaxation = build_relaxation(variables + list(a), level, H, substitutions=rules)
    value = np.linalg.eigvalsh(qubits)[0] + np.linalg.eigvalsh(modes)[0]
    return relaxation, lambda m: moments[m.moment_matrix_id](m), value


@pytest.mark.parametrize(
    "case, level",
    [(hubbard, 2), (hubbard, 3), (pauli, 1), (pauli, 2), (box, 2), (box, 3), (disc, 1), (disc, 3), (circle, 2),
     (circle, 3), (bell, "1+AB"), (bell, 2), (mixed, 2)],
    ids=lambda v: getattr(v, "__name__", str(v)),
)
def test_true_moments_satisfy_the_program(case, level):
    relaxation, moment_of, value = case(level)
    at = conic_at(relaxation, moment_of)
    assert at["equalities"] < TOL
    assert at["inequalities"] > -TOL
    assert at["eigenvalue"] > -TOL
    assert at["objective"] == pytest.approx(value, abs=TOL)
