"""Solved values of problems stated with general rules and intermediate
levels, checked against exact diagonalisation, closed forms and published
bounds."""

import itertools
import math

import pytest

from kalvorin.polynomials import generate_noncommutative_variables
from kalvorin.problems import build_relaxation
from kalvorin.relaxations import get_relaxation

np = pytest.importorskip("numpy")
pytest.importorskip("clarabel")
from kalvorin.sdp import solve  # noqa: E402

from states import (  # noqa: E402
    PAULI,
    embed,
    gram_at_state,
    hubbard_dimer,
    majoranas,
    matrix_at,
    operator_of,
    pauli_rules,
    pauli_sites,
    state_moments,
)

TOL = 1e-6


def value(relaxation, sense, solver="auto"):
    result = solve(relaxation, sense=sense, solver=solver)
    result.raise_for_status()
    return result.value


# ---------------------------------------------------------------------------
# Bell inequalities with outcome projectors


def outcome_projectors(label):
    """Projectors P(a|x) for two inputs and two outcomes: [x][a]."""
    P = generate_noncommutative_variables(label, 4, hermitian=True, projector=True)
    return [[P[0], P[1]], [P[2], P[3]]]


def chsh_problem():
    A = outcome_projectors("A")
    B = outcome_projectors("B")
    variables = [p for x in A + B for p in x]
    commute = {b * a: a * b for x in A for a in x for y in B for b in y}

    def correlator(x, y):
        return (A[x][0] - A[x][1]) * (B[y][0] - B[y][1])

    chsh = correlator(0, 0) + correlator(0, 1) + correlator(1, 0) - correlator(1, 1)
    return A, B, variables, commute, chsh


@pytest.mark.parametrize("level", [1, 2, "1+AB"])
def test_chsh_with_orthogonal_outcome_projectors_reaches_tsirelson(level):
    A, B, variables, commute, chsh = chsh_problem()
    orthogonal = {}
    for party in (A, B):
        for p0, p1 in party:
            orthogonal[p0 * p1] = 0
            orthogonal[p1 * p0] = 0
    # Orthogonal projectors make A = P0 - P1 a contraction, which is all the
    # Tsirelson bound needs; it is attained with complete measurements.
    relaxation = build_relaxation(variables, level, chsh, substitutions={**commute, **orthogonal})
    assert abs(value(relaxation, "maximize") - 2 * math.sqrt(2)) < TOL


def test_general_rules_agree_with_the_operator_equality_formulation():
    # Orthogonality (P0 P1 -> 0) and completeness (P1 -> 1 - P0, a polynomial
    # rule) as rules, against the same algebra stated as operator equalities
    # with localising matrices through get_relaxation. A tilted CHSH with
    # marginal terms, so that the completeness rule shapes the value.
    A, B, variables, commute, _ = chsh_problem()
    rules = dict(commute)
    equalities = []
    for p0, p1 in A + B:
        rules[p0 * p1] = 0
        rules[p1 * p0] = 0
        rules[p1] = 1 - p0
        equalities += [p0 * p1 == 0, p0 + p1 == 1]

    def correlator(x, y):
        return (2 * A[x][0] - 1) * (2 * B[y][0] - 1)

    objective = 1.3 * (2 * A[0][0] - 1) + correlator(0, 0) + correlator(0, 1) + correlator(1, 0) - correlator(1, 1)
    values = {}
    for level in (1, 2):
        with_rules = build_relaxation(variables, level, objective, substitutions=rules)
        with_equalities = get_relaxation(variables, level, objective, substitutions=commute,
                                         operator_constraints=equalities)
        assert with_rules.moment_matrices[0].size < with_equalities.moment_matrices[0].size
        # Clarabel fails on the degenerate equality form at level 2 (the
        # reason rules are preferred); SCS solves it.
        solver = "clarabel" if level == 1 else "scs"
        values[level] = value(with_rules, "maximize")
        assert abs(values[level] - value(with_equalities, "maximize", solver=solver)) < (TOL if level == 1 else 1e-5)
    assert values[2] < values[1] - 0.5


def i3322_problem():
    # Collins-Gisin form with one projector per input: local bound 0.
    A = generate_noncommutative_variables("A", 3, hermitian=True, projector=True)
    B = generate_noncommutative_variables("B", 3, hermitian=True, projector=True)
    commute = {b * a: a * b for a in A for b in B}

    def p(a, b):
        return 0.5 * (a * b + b * a)

    objective = (p(A[0], B[0]) + p(A[0], B[1]) + p(A[0], B[2]) + p(A[1], B[0]) + p(A[1], B[1]) - p(A[1], B[2])
                 + p(A[2], B[0]) - p(A[2], B[1]) - A[0] - 2 * B[0] - B[1])
    return list(A) + list(B), commute, objective


# The NPA bounds of I3322 (Navascues, Pironio, Acin, New J. Phys. 10, 073013
# (2008)): 0.375 at level 1, 0.2514709 at level 1+AB, 0.2509397 at level 2,
# above the best known quantum value 0.2508754; the local bound is 0.
@pytest.mark.parametrize("level, size, bound", [(1, 7, 0.375), ("1+AB", 16, 0.2514709), (2, 28, 0.2509397)])
def test_i3322_bounds_along_the_hierarchy(level, size, bound):
    variables, commute, objective = i3322_problem()
    relaxation = build_relaxation(variables, level, objective, substitutions=commute)
    assert relaxation.moment_matrices[0].size == size
    assert abs(value(relaxation, "maximize") - bound) < 5e-7


# ---------------------------------------------------------------------------
# Spin and fermion models


# Two-site spin models: (pairs of sites with their Pauli labels, field terms).
MODELS = {
    "transverse-field Ising": ([(-1.0, "ZZ")], [(-0.7, "X")]),
    "XXZ Heisenberg": ([(1.0, "XX"), (1.0, "YY"), (0.5, "ZZ")], [(0.3, "Z")]),
}


@pytest.mark.parametrize("model", sorted(MODELS))
def test_two_site_spin_model_ground_energy(model):
    n = 2
    couplings, fields = MODELS[model]
    # One label per Pauli, the operator index is the site.
    ops = {a: generate_noncommutative_variables(a, n, hermitian=True) for a in "XYZ"}
    sites = [{a: ops[a][k] for a in "XYZ"} for k in range(n)]
    variables = [s[a] for s in sites for a in "XYZ"]
    H = sum(c * sites[0][p[0]] * sites[1][p[1]] for c, p in couplings) + sum(
        c * s[p] for c, p in fields for s in sites)
    matrix = sum(c * embed(n, {0: PAULI[p[0]], 1: PAULI[p[1]]}) for c, p in couplings) + sum(
        c * embed(n, {k: PAULI[p]}) for c, p in fields for k in range(n))
    exact = float(np.linalg.eigvalsh(matrix)[0])
    relaxation = build_relaxation(variables, 2, H, substitutions=pauli_rules(sites))
    assert type(relaxation).__name__ == "ComplexValuedNonCommutativeSdpRelaxation"
    # Every Pauli string of the two sites is a generating monomial, so the
    # relaxation is exact.
    assert relaxation.moment_matrices[0].size == 4 ** n
    assert abs(value(relaxation, "minimize") - exact) < TOL


@pytest.mark.parametrize("complex_data", [False, True], ids=["real", "complex"])
def test_hubbard_dimer_ground_energy(complex_data):
    # The quartic interaction reaches moments whose first occurrence in the
    # moment matrix carries a sign: level 2 is exact here, and a relaxation
    # that dropped a sign cut the true state off (its value came out above
    # the ground energy, -3 instead of -2 - 2 sqrt 2). With complex
    # coefficients the relaxation is complex-valued: n0 n1 = a0+ a1+ a0 a1 is
    # its own adjoint through two signs, (-1)(-1) = 1 - 0i, so its moment is
    # real and the objective has no imaginary part.
    a, rules, H, matrix, _ = hubbard_dimer()
    exact = float(np.linalg.eigvalsh(matrix)[0])
    assert abs(exact - (-2 - 2 * math.sqrt(2))) < 1e-12
    relaxation = build_relaxation(list(a), 2, H * (1 + 0j) if complex_data else H, substitutions=rules)
    assert relaxation.is_real != complex_data
    assert abs(value(relaxation, "minimize") - exact) < TOL


def test_majorana_hamiltonian_ground_energy():
    # Six Majoranas with random quartic and quadratic couplings (an SYK-like
    # model): i g_i g_j is Hermitian, but the moment of g_i g_j is imaginary
    # (its adjoint rewrites to minus itself), so the objective's split keeps
    # an imaginary part that only relations among moments remove. The
    # builder has checked the objective Hermitian; level 2 is exact here.
    import functools
    import itertools

    g, rules, matrices = majoranas(6)
    rng = np.random.default_rng(4)
    H, matrix = 0, 0
    for word in itertools.chain(itertools.combinations(range(6), 4), itertools.combinations(range(6), 2)):
        c = rng.normal() * (1 if len(word) == 4 else 1j)
        H = H + c * math.prod((g[i] for i in word[1:]), start=g[word[0]])
        matrix = matrix + c * functools.reduce(np.matmul, [matrices[f"g({i})"] for i in word])
    relaxation = build_relaxation(g, 2, H, substitutions=rules)
    real, imaginary = relaxation.split_into_real_and_imaginary_parts(relaxation.objective)
    assert imaginary
    assert abs(value(relaxation, "minimize") - float(np.linalg.eigvalsh(matrix)[0])) < TOL


@pytest.mark.parametrize("system, level", [("fermions", 3), ("pauli", 2), ("pauli", "X0 Y0 X1 Y1")])
def test_matrices_are_the_gram_matrices_of_every_state(system, level):
    # Whatever the state, its moments put into the position tables must give
    # <g_i^dagger g_j> for the moment matrix and <g_i^dagger p g_j> for the
    # localising matrix of p >= 0: coefficients, signs, phases and the
    # adjoint (conjugated) positions all enter. With X and Y but not Z among
    # the generators, Z first occurs as X Y = i Z.
    rng = np.random.default_rng(7)
    if system == "fermions":
        a, rules, H, _, matrices = hubbard_dimer()
        variables, dim = list(a), 16
        ad = [x.adjoint() for x in a]
        constraint = 0.5 - 0.3 * ad[0] * a[1] - 0.3 * ad[1] * a[0] - 2 * ad[2] * a[2] * ad[3] * a[3]
        psi = rng.normal(size=dim)  # real data, a real-valued relaxation: real moments
    else:
        variables, rules, matrices = pauli_sites(2)
        dim = 4
        X0, Y0, Z0, X1, Y1, Z1 = variables
        constraint = 1 - 0.5 * X0 * Y1 - 0.5 * Y1 * X0 + 0.25 * Z0
        psi = rng.normal(size=dim) + 1j * rng.normal(size=dim)
        H = X0
        if isinstance(level, str):
            level = [X0, Y0, X1, Y1]
    psi = psi / np.linalg.norm(psi)
    # A list of generators leaves no complete level for a localising matrix.
    constraints = [] if isinstance(level, list) else [constraint >= 0]
    relaxation = build_relaxation(variables, level, H, substitutions=rules, operator_constraints=constraints)
    generators = relaxation.generating_sets[0]
    built = matrix_at(relaxation.moment_matrices[0], state_moments(psi, matrices))
    assert np.abs(built - gram_at_state(generators, np.eye(dim), psi, matrices)).max() < 1e-12
    if not constraints:
        return
    (localising,) = relaxation.localising_moment_matrices_inequalities[0]
    middle = sum(complex(c) * operator_of(m, matrices, dim) for m, c in constraint.as_dict().items())
    built = matrix_at(localising, state_moments(psi, matrices))
    assert np.abs(built - gram_at_state(generators[: localising.size], middle, psi, matrices)).max() < 1e-12


def test_quadratic_fermionic_hamiltonian_ground_energy():
    # Canonical anticommutation relations, normal ordered (creators left,
    # lower modes first): the exact ground energy of sum h_ij a_i^dag a_j is
    # the sum of the negative eigenvalues of h.
    n = 3
    a = generate_noncommutative_variables("a", n)
    ad = [x.adjoint() for x in a]
    rules = {}
    for i in range(n):
        rules[a[i] * a[i]] = 0
        rules[ad[i] * ad[i]] = 0
        for j in range(n):
            rules[a[i] * ad[j]] = (1 if i == j else 0) - ad[j] * a[i]
        for j in range(i):
            rules[a[i] * a[j]] = -a[j] * a[i]
            rules[ad[i] * ad[j]] = -ad[j] * ad[i]
    h = np.array([[0.5, -1.0, 0.3], [-1.0, -0.2, 0.8], [0.3, 0.8, 0.1]])
    H = sum(h[i, j] * ad[i] * a[j] for i in range(n) for j in range(n))
    exact = float(sum(e for e in np.linalg.eigvalsh(h) if e < 0))
    relaxation = build_relaxation(list(a), 1, H, substitutions=rules)
    assert abs(value(relaxation, "minimize") - exact) < TOL
    # Level 2 holds the pair moments, whose entries carry the signs of the
    # anticommutation: the matrix must come out Hermitian entry by entry
    # (a sign lost on one side of the diagonal made it Hermitian only with
    # those moments forced to zero, and the dual residual came out 0.2).
    relaxation = build_relaxation(list(a), 2, H, substitutions=rules)
    assert relaxation.moment_matrices[0].size == 22
    from kalvorin.sdp import to_conic

    problem = to_conic(relaxation)
    (block,) = problem.psd
    F = np.zeros((problem.num_variables, block.size, block.size))
    np.add.at(F, (block.columns, block.rows, block.cols), block.values)
    assert np.array_equal(F, F.transpose(0, 2, 1))
    assert not any("Hermitian symmetry" in label for label in problem.eq_labels)
    result = solve(relaxation, sense="minimize").raise_for_status()
    assert abs(result.value - exact) < TOL
    assert result.residuals.dual_linear <= 1e-8


# ---------------------------------------------------------------------------
# Commutative problems


def test_commutative_polynomial_rule_agrees_with_the_equality_constraint():
    # min x + y on the unit circle, the circle as the rule x^2 -> 1 - y^2 or
    # as the operator equality x^2 + y^2 == 1: both give -sqrt 2.
    from kalvorin.polynomials import generate_commutative_variables

    x, y = generate_commutative_variables("x", 2, real=True)
    with_rule = build_relaxation([x, y], 2, x + y, substitutions={x * x: 1 - y * y})
    with_equality = get_relaxation([x, y], 2, x + y, operator_constraints=[x * x + y * y == 1])
    assert with_rule.moment_matrices[0].size < with_equality.moment_matrices[0].size
    assert abs(value(with_rule, "minimize") + math.sqrt(2)) < TOL
    assert abs(value(with_equality, "minimize") + math.sqrt(2)) < TOL


@pytest.mark.parametrize("both_directions", [True, False])
def test_rules_hold_for_adjoint_words_too(both_directions):
    # One qubit: X Y = i Z and its cyclic images. Given one direction only,
    # Y X = -i Z (the adjoint of the rule) is not applied to words but holds
    # for the moments through the relations the relaxation adds; the
    # minimum of X + 2 Y - Z is -sqrt 6 either way.
    X, Y, Z = generate_noncommutative_variables("S", 3, hermitian=True)
    rules = {X * X: 1, Y * Y: 1, Z * Z: 1, X * Y: 1j * Z, Y * Z: 1j * X, Z * X: 1j * Y}
    if both_directions:
        rules.update({Y * X: -1j * Z, Z * Y: -1j * X, X * Z: -1j * Y})
    relaxation = build_relaxation([X, Y, Z], 2, X + 2 * Y - Z, substitutions=rules)
    relations = len(relaxation.moment_equalities) - 1
    assert (relations == 0) == both_directions
    assert abs(value(relaxation, "minimize") + math.sqrt(6)) < TOL
