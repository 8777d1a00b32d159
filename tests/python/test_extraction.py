"""After-solve analysis: ranks and flatness of moment matrices, atoms of
commutative problems, GNS operators of non-commutative ones.

Optima and minimisers come from the literature and are checked here again
by local optimisation from many starting points (scipy.optimize), apart from
the solver under test."""

import itertools
import math

import pytest

for _module in ("numpy", "scipy", "clarabel"):
    pytest.importorskip(_module)

import numpy as np  # noqa: E402
from scipy import optimize  # noqa: E402

from kalvorin import generate_commutative_variables, generate_noncommutative_variables, get_relaxation  # noqa: E402
from kalvorin.extraction import (  # noqa: E402
    ExtractionError,
    NotFlatError,
    certificate,
    extract_atoms,
    gns,
    rank_report,
    rank_reports,
)
from kalvorin.sdp import solve  # noqa: E402


# ---------------------------------------------------------------------------
# Commutative problems with several global minimisers

# name -> level, objective f(x, y), constraints g(x, y) >= 0, equalities h(x, y) == 0,
#         published optimum, published minimisers, box for the independent multistart search
PROBLEMS = {
    # f + 1 = (x^2 - y^2)^2 + 2 (xy - 1)^2
    "quartic": (
        2,
        lambda x, y: x**4 + y**4 - 4 * x * y + 1,
        [],
        [],
        -1.0,
        [(1.0, 1.0), (-1.0, -1.0)],
        [(-2, 2), (-2, 2)],
    ),
    # the six-hump camel function: GloptiPoly's first example
    "six_hump_camel": (
        3,
        lambda x, y: 4 * x**2 - 2.1 * x**4 + x**6 / 3 + x * y - 4 * y**2 + 4 * y**4,
        [],
        [],
        -1.031628453489877,
        [(0.0898420131003, -0.7126564030207), (-0.0898420131003, 0.7126564030207)],
        [(-3, 3), (-2, 2)],
    ),
    # a concave quadratic over three slabs (Henrion-Lasserre's GloptiPoly example): three minimisers
    "gloptipoly_three_minimisers": (
        2,
        lambda x, y: -((x - 1) ** 2) - (x - y) ** 2 - (y - 3) ** 2,
        [lambda x, y: 1 - (x - 1) ** 2, lambda x, y: 1 - (x - y) ** 2, lambda x, y: 1 - (y - 3) ** 2],
        [],
        -2.0,
        [(1.0, 2.0), (2.0, 2.0), (2.0, 3.0)],
        [(0, 2), (2, 4)],
    ),
    # x + y on the right half of the unit circle: one minimiser
    "half_circle": (
        2,
        lambda x, y: x + y,
        [lambda x, y: x],
        [lambda x, y: x * x + y * y - 1],
        -1.0,
        [(0.0, -1.0)],
        [(0, 1), (-1, 1)],
    ),
}


def _solve(name, level=None):
    default_level, f, ineqs, eqs, *_ = PROBLEMS[name]
    x, y = generate_commutative_variables("x", 2, real=True)
    constraints = [g(x, y) >= 0 for g in ineqs] + [h(x, y) == 0 for h in eqs]
    relaxation = get_relaxation([x, y], level or default_level, f(x, y), operator_constraints=constraints)
    return solve(relaxation)


@pytest.fixture(scope="module")
def solved():
    cache = {}

    def get(name, level=None):
        if (name, level) not in cache:
            cache[name, level] = _solve(name, level)
        return cache[name, level]

    return get


def _local_minima(f, ineqs, eqs, box, starts=5):
    """Every local minimum that SLSQP reaches from a grid of starting points."""
    found = []
    constraints = [{"type": "ineq", "fun": lambda z, g=g: g(*z)} for g in ineqs]
    constraints += [{"type": "eq", "fun": lambda z, h=h: h(*z)} for h in eqs]
    grids = [np.linspace(lo, hi, starts) for lo, hi in box]
    for start in itertools.product(*grids):
        out = optimize.minimize(
            lambda z: f(*z), np.array(start), method="SLSQP", constraints=constraints, options={"ftol": 1e-14}
        )
        if out.success and all(g(*out.x) >= -1e-9 for g in ineqs) and all(abs(h(*out.x)) <= 1e-9 for h in eqs):
            found.append((float(out.fun), out.x))
    return found


def _same_points(a, b, tol):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    if a.shape != b.shape:
        return False
    return all(np.min(np.linalg.norm(b - p, axis=1)) <= tol for p in a) and all(
        np.min(np.linalg.norm(a - p, axis=1)) <= tol for p in b
    )


@pytest.mark.parametrize("name", sorted(PROBLEMS))
def test_published_optimum_and_minimisers_hold_independently(name):
    _, f, ineqs, eqs, value, minimisers, box = PROBLEMS[name]
    minima = _local_minima(f, ineqs, eqs, box)
    best = min(v for v, _ in minima)
    assert best == pytest.approx(value, abs=1e-8)
    global_points = [p for v, p in minima if v <= best + 1e-8]
    assert _same_points(_distinct(global_points), minimisers, 1e-5)


def _distinct(points, tol=1e-4):
    out = []
    for p in points:
        if all(np.linalg.norm(p - q) > tol for q in out):
            out.append(p)
    return out


@pytest.mark.parametrize("name", sorted(PROBLEMS))
def test_atoms_are_the_published_minimisers(name, solved):
    _, f, ineqs, eqs, value, minimisers, _ = PROBLEMS[name]
    result = solved(name)
    assert result.value == pytest.approx(value, abs=1e-6)
    atoms = extract_atoms(result)
    assert [str(v) for v in atoms.variables] == ["x_(0)", "x_(1)"]
    assert len(atoms) == len(minimisers)
    assert _same_points(atoms.points, minimisers, 1e-4)
    assert np.all(atoms.weights > 0)
    assert atoms.weights.sum() == pytest.approx(1.0, abs=1e-6)
    assert atoms.feasible.all() and atoms.optimal.all()
    # The extracted points, evaluated independently, attain the published
    # optimum to the accuracy of the solution (first order in the moments'
    # error where a constraint is active, second order at a free minimiser).
    for point in atoms.points:
        assert f(*point) == pytest.approx(value, abs=1e-5)
        assert all(g(*point) >= -1e-5 for g in ineqs)
    assert atoms.objective_values == pytest.approx([f(*p) for p in atoms.points], abs=1e-9)
    assert atoms.moment_residual < 1e-5
    assert atoms.inequality_values.shape == (len(minimisers), len(ineqs))
    assert atoms.equality_values.shape == (len(minimisers), len(eqs))


def _exact_moment_matrix(generating_set, points, weights):
    """The moment matrix of a finitely atomic measure, rows in generating-set
    order, built by evaluating each monomial's text as a product."""
    rows = []
    for m in generating_set:
        text = str(m)
        values = []
        for x0, x1 in points:
            expr = text.replace("x_(0)", "*x0").replace("x_(1)", "*x1").replace("^", "**").lstrip("*")
            values.append(eval(expr, {"x0": x0, "x1": x1}) if text != "1" else 1.0)
        rows.append(values)
    V = np.array(rows)
    return (V * weights) @ V.T


@pytest.mark.parametrize("name", sorted(PROBLEMS))
def test_ranks_match_the_moment_matrix_of_the_minimisers(name, solved):
    """The reported ranks of the degree truncations are those of the exact
    moment matrix of the published minimisers (rows by degree, as the
    generating set orders them)."""
    _, _, _, _, _, minimisers, _ = PROBLEMS[name]
    result = solved(name)
    report = rank_report(result)
    generating_set = result.relaxation.generating_sets[0]
    exact = _exact_moment_matrix(generating_set, minimisers, np.full(len(minimisers), 1 / len(minimisers)))
    degrees = np.array([len(m) for m in generating_set])
    top = report.flat_degree
    assert top is not None and report.flat
    for t in range(top + 1):
        rows = np.flatnonzero(degrees <= t)
        assert report.truncations[t].size == rows.size
        assert report.truncations[t].rank == np.linalg.matrix_rank(exact[np.ix_(rows, rows)], tol=1e-9)
    assert report.step == 1
    assert report.rank == len(minimisers)


@pytest.mark.parametrize(
    "name, certifies",
    [("quartic", True), ("gloptipoly_three_minimisers", True), ("half_circle", True), ("six_hump_camel", False)],
)
def test_rank_condition_certifies_only_from_the_objective_half_degree(name, certifies, solved):
    # The camel's objective has degree 6: the truncation of degree 3 holds
    # its free top-degree moments and is not flat, M_2 is.
    report = rank_report(solved(name))
    assert report.certifies_optimum is certifies
    assert "flat" in str(report) and report.verdict().startswith("flat")


def test_a_relaxation_that_is_not_exact_is_not_flat(solved):
    # Level 1 of the three-minimiser problem gives -3, below the optimum -2.
    result = solved("gloptipoly_three_minimisers", 1)
    assert result.value == pytest.approx(-3.0, abs=1e-6)
    report = rank_report(result)
    assert report.ranks == [1, 3] and not report.flat
    with pytest.raises(NotFlatError, match=r"rank M_1 = 3 > rank M_0 = 1") as caught:
        extract_atoms(result)
    assert caught.value.report.ranks == [1, 3]


class _Undetermined:
    """A solved result whose moment matrix holds nan at the given entries
    (pairs of generating monomials, a single one for its diagonal entry), as
    a solver returns the moments that its facial reduction removed."""

    def __init__(self, result, entries):
        self._result = result
        self._entries = [tuple(str(m) for m in (e if isinstance(e, tuple) else (e, e))) for e in entries]

    def __getattr__(self, name):
        return getattr(self._result, name)

    def moment_matrix(self, index=0):
        M = np.array(self._result.moment_matrix(index), dtype=float)
        row = {str(m): i for i, m in enumerate(self._result.relaxation.generating_sets[index])}
        for u, w in self._entries:
            M[row[u], row[w]] = M[row[w], row[u]] = np.nan
        return M


def test_undetermined_top_moments_leave_the_lower_truncations_to_judge(solved):
    result = solved("six_hump_camel")
    y = generate_commutative_variables("x", 2, real=True)[1]
    report = rank_report(_Undetermined(result, [y**3]))
    # A solver that reduces the program may leave more of the top block undetermined.
    assert "x_(1)^3" in report.undetermined
    degree_3 = {str(m) for m in result.relaxation.generating_sets[0] if len(m) == 3}
    assert set(report.undetermined) <= degree_3
    assert report.truncations[3].rank is None and report.truncations[3].singular_values is None
    assert report.ranks[:3] == [1, 2, 2] and report.flat_degree == 2
    assert "undetermined" in str(report)
    atoms = extract_atoms(_Undetermined(result, [y**3]))
    assert _same_points(atoms.points, PROBLEMS["six_hump_camel"][5], 1e-4)


def test_an_undetermined_entry_spoils_only_the_truncations_that_contain_it(solved):
    result = solved("quartic")
    x, y = generate_commutative_variables("x", 2, real=True)
    # <x^3> stands at (x, x^2): rows of degree 1 and 2, so M_1 stays whole.
    report = rank_report(_Undetermined(result, [(x, x**2)]))
    assert report.ranks == [1, 2, None]
    assert report.undetermined == ["x_(0)^2"]
    assert not report.flat


def test_undetermined_low_degree_moments_cannot_be_judged(solved):
    result = solved("quartic")
    x = generate_commutative_variables("x", 2, real=True)[0]
    report = rank_report(_Undetermined(result, [x]))
    assert report.ranks == [1, None, None] and not report.flat
    assert "cannot be judged" in report.verdict()
    with pytest.raises(NotFlatError, match="cannot be judged"):
        extract_atoms(_Undetermined(result, [x]))


def test_step_follows_the_constraint_degree():
    x, y = generate_commutative_variables("x", 2, real=True)
    # 1 - x^4 - y^4 >= 0 has degree 4: the rank condition compares M_t with M_(t-2).
    relaxation = get_relaxation([x, y], 3, x * x * y - x, operator_constraints=[1 - x**4 - y**4 >= 0])
    result = solve(relaxation)
    report = rank_report(result)
    assert report.step == 2
    assert all(t >= 2 for t in report.flat_degrees)
    assert rank_report(result, step=1).step == 1
    with pytest.raises(ValueError, match="step"):
        rank_report(result, step=0)
    with pytest.raises(ValueError, match="rtol"):
        rank_report(result, rtol=0.0)


def test_every_moment_matrix_is_reported_and_extracted_apart():
    (x,) = generate_commutative_variables("x", 1, real=True)
    (u,) = generate_commutative_variables("u", 1, real=True, moment_matrix_id=1)
    relaxation = get_relaxation([x, u], 2, (x * x - 1) ** 2 + 3 + (u - 2) ** 2)
    result = solve(relaxation)
    assert result.value == pytest.approx(3.0, abs=1e-6)
    reports = rank_reports(result)
    assert sorted(reports) == [0, 1] and all(r.flat for r in reports.values())
    first, second = extract_atoms(result, 0), extract_atoms(result, 1)
    assert _same_points(first.points, [(1.0,), (-1.0,)], 1e-4)
    assert _same_points(second.points, [(2.0,)], 1e-4)
    # Each part is compared with its own share of the optimum.
    assert first.value == pytest.approx(3.0, abs=1e-6) and second.value == pytest.approx(0.0, abs=1e-6)
    assert first.optimal.all() and second.optimal.all()


def test_refusals():
    x, y = generate_commutative_variables("x", 2)  # complex variables
    relaxation = get_relaxation([x, y], 2, x * x.adjoint() + y * y.adjoint())
    with pytest.raises(ExtractionError, match="real variables"):
        extract_atoms(solve(relaxation))
    (a,) = generate_commutative_variables("a", 1, real=True)
    infeasible = get_relaxation([a], 1, a, moment_constraints=[a >= 1, a <= -1])
    result = solve(infeasible)
    assert result.status == "infeasible"
    with pytest.raises(ExtractionError, match="status 'infeasible'"):
        rank_report(result)
    A = generate_noncommutative_variables("A", 1, hermitian=True)
    with pytest.raises(ExtractionError, match="use gns"):
        extract_atoms(solve(get_relaxation(A, 1, A[0] * A[0])))
    with pytest.raises(ExtractionError, match="no moment matrix of index 3"):
        rank_report(solve(get_relaxation([a], 1, a * a)), 3)


# ---------------------------------------------------------------------------
# GNS construction


def _chsh(level):
    A = generate_noncommutative_variables("A", 2, hermitian=True)
    B = generate_noncommutative_variables("B", 2, hermitian=True)
    substitutions = {}
    for a in A:
        substitutions[a * a] = 1
    for b in B:
        substitutions[b * b] = 1
        for a in A:
            substitutions[b * a] = a * b
    objective = A[0] * B[0] + A[0] * B[1] + A[1] * B[0] - A[1] * B[1]
    relaxation = get_relaxation(A + B, level, objective, substitutions=substitutions)
    return solve(relaxation, sense="maximize"), A, B


def test_chsh_operators_attain_tsirelsons_bound():
    result, A, B = _chsh(3)
    model = gns(result)
    assert model.degree == 3 and model.dimension == 4  # two qubits
    assert model.report.ranks == [1, 3, 4, 4]
    identity = np.eye(model.dimension)
    X = {str(op): model.matrix(op) for op in A + B}
    for op, matrix in X.items():
        assert np.allclose(matrix, matrix.conj().T, atol=1e-10), op
        assert np.allclose(matrix @ matrix, identity, atol=1e-6), op
    for a in A:
        for b in B:
            assert np.allclose(X[str(a)] @ X[str(b)], X[str(b)] @ X[str(a)], atol=1e-6)
    chsh = A[0] * B[0] + A[0] * B[1] + A[1] * B[0] - A[1] * B[1]
    assert model.evaluate(chsh) == pytest.approx(2 * math.sqrt(2), abs=1e-6)
    assert model.objective_value == pytest.approx(2 * math.sqrt(2), abs=1e-6)
    # Independently of the moments: the largest eigenvalue of the CHSH operator on the model.
    operator = X["A(0)"] @ (X["B(0)"] + X["B(1)"]) + X["A(1)"] @ (X["B(0)"] - X["B(1)"])
    assert np.linalg.eigvalsh((operator + operator.conj().T) / 2).max() == pytest.approx(2 * math.sqrt(2), abs=1e-6)
    assert np.vdot(model.state, model.state).real == pytest.approx(1.0, abs=1e-7)
    assert model.moment_residual < 1e-6


@pytest.mark.parametrize("level, ranks", [(1, [1, 3]), (2, [1, 3, 4])])
def test_chsh_below_level_3_is_refused_as_not_flat(level, ranks):
    result, _, _ = _chsh(level)
    with pytest.raises(NotFlatError, match="not flat") as caught:
        gns(result)
    assert caught.value.report.ranks == ranks


def test_non_hermitian_operator_and_its_adjoint():
    (A,) = generate_noncommutative_variables("A", 1)
    objective = (3 + 4j) * A + (3 - 4j) * A.adjoint()
    constraints = [1 - A.adjoint() * A >= 0, 1 - A * A.adjoint() >= 0]
    result = solve(get_relaxation([A], 1, objective, operator_constraints=constraints), sense="maximize")
    model = gns(result)
    assert model.names == ["A(0)", "A(0)^†"]
    # The optimum 2 |3 + 4i| = 10 is attained by the unitary scalar (3 - 4i) / 5.
    assert model.dimension == 1
    assert complex(model.matrices[0][0, 0]) == pytest.approx(0.6 - 0.8j, abs=1e-6)
    assert model.adjoint_residual < 1e-12
    assert model.objective_value == pytest.approx(10.0, abs=1e-6)
    assert all(v >= -1e-7 for v in model.inequality_min_eigenvalues)


def test_operator_constraints_hold_on_the_model():
    # min <XY + YX> over hermitian contractions X, Y is -2, at X = -Y = 1.
    x, y = generate_noncommutative_variables("X", 2, hermitian=True)
    relaxation = get_relaxation([x, y], 2, x * y + y * x, operator_constraints=[1 - x * x >= 0, 1 - y * y >= 0])
    result = solve(relaxation)
    model = gns(result)
    assert model.objective_value == pytest.approx(-2.0, abs=1e-6)
    assert len(model.inequality_min_eigenvalues) == 2
    assert min(model.inequality_min_eigenvalues) >= -1e-6
    with pytest.raises(ExtractionError, match="belongs to moment matrix 1, not 0"):
        model.matrix(generate_noncommutative_variables("Z", 1, hermitian=True, moment_matrix_id=1)[0])


def test_gns_of_a_commutative_problem_gives_commuting_matrices_with_the_atoms_as_eigenvalues(solved):
    model = gns(solved("quartic"))
    X, Y = model.matrices
    assert np.allclose(X @ Y, Y @ X, atol=1e-6)
    assert sorted(np.linalg.eigvalsh(X)) == pytest.approx([-1.0, 1.0], abs=1e-4)


# ---------------------------------------------------------------------------
# Dual certificates


def _complex_contraction():
    (A,) = generate_noncommutative_variables("A", 1)
    objective = (3 + 4j) * A + (3 - 4j) * A.adjoint()
    relaxation = get_relaxation(
        [A],
        1,
        objective,
        operator_constraints=[1 - A.adjoint() * A >= 0],
        moment_constraints=[A + A.adjoint() >= 0.5, (1 + 0j) * A * A == 0.1j],
    )
    return solve(relaxation, sense="maximize")


def _half_circle_with_a_moment_bound():
    x, y = generate_commutative_variables("x", 2, real=True)
    relaxation = get_relaxation(
        [x, y], 2, x + y, operator_constraints=[x * x + y * y == 1, x >= 0], moment_constraints=[x >= -0.5]
    )
    return solve(relaxation)


# name -> (solved result, published bound)
CERTIFIED = {
    "chsh": (lambda: _chsh(1)[0], 2 * math.sqrt(2)),  # Tsirelson
    "quartic": (lambda: _solve("quartic"), -1.0),
    "gloptipoly_three_minimisers": (lambda: _solve("gloptipoly_three_minimisers"), -2.0),
    "half_circle_with_a_moment_bound": (_half_circle_with_a_moment_bound, -1.0),
    # 2 |3 + 4i| = 10 at <A> = (3 - 4i) / 5, where the moment constraints are slack
    "complex_contraction": (_complex_contraction, 10.0),
}


@pytest.mark.parametrize("name", sorted(CERTIFIED))
def test_certificate_identity_holds_coefficient_by_coefficient(name):
    build, bound = CERTIFIED[name]
    result = build()
    cert = certificate(result)
    assert cert.bound == pytest.approx(bound, abs=1e-6)
    # Both sides are recomputed through the algebra from the solver's dual
    # matrices and multipliers: they agree to rounding (a few hundred
    # products of numbers of order one, so ~1e-13), far below any multiplier
    # that a wrong attribution would misplace (order 1e-3 and up).
    scale = max([1.0, abs(cert.bound)] + [float(np.abs(t.matrix).max()) for t in cert.gram])
    assert cert.identity_error <= 1e-9 * scale
    assert cert.check()[0] == cert.identity_error
    # The solver's dual infeasibility and cone violations: its accuracy.
    assert cert.residual_max <= 1e-6 * scale
    assert cert.min_eigenvalue >= -1e-7 * scale
    assert cert.min_inequality_multiplier >= -1e-7
    assert {t.kind for t in cert.gram} >= {"moment"}
    # The bound is made of the moment constraints' shares (the normalisation's, here, up to slack ones).
    assert cert.sign * sum(t.share for t in cert.moments) == pytest.approx(cert.bound, abs=1e-9 * scale)
    assert [t.polynomial.degree() for t in cert.moments if t.kind == "equality"][-1] == 0


def test_a_wrong_multiplier_breaks_the_identity():
    cert = certificate(_solve("gloptipoly_three_minimisers"))
    assert cert.identity_error < 1e-9
    for term in cert.gram:
        if term.kind == "inequality" and np.abs(term.matrix).max() > 1e-3:
            term.matrix = 1.01 * term.matrix
            break
    else:
        pytest.fail("no localising dual matrix to disturb")
    assert cert.check()[0] > 1e-5


def _random_reflection(rng, dimension, complex_valued):
    v = rng.normal(size=dimension) + (1j * rng.normal(size=dimension) if complex_valued else 0)
    v /= np.linalg.norm(v)
    return np.eye(dimension) - 2 * np.outer(v, v.conj())


@pytest.mark.parametrize("complex_valued", [False, True])
def test_chsh_certificate_is_an_operator_identity(complex_valued):
    """2 sqrt 2 - CHSH = sum_l lambda_l q_l^dagger q_l for every choice of
    observables that square to one with Alice's commuting with Bob's: the
    sums of squares from the dual matrix, evaluated on random qubit
    observables, give the operator inequality behind Tsirelson's bound."""
    result, A, B = _chsh(1)
    cert = certificate(result)
    (moment_term,) = cert.gram
    squares = moment_term.squares()
    rng = np.random.default_rng(7)
    identity = np.eye(4)
    matrices = {"I_0": identity}
    for k in range(2):
        matrices[str(A[k])] = np.kron(_random_reflection(rng, 2, complex_valued), np.eye(2))
        matrices[str(B[k])] = np.kron(np.eye(2), _random_reflection(rng, 2, complex_valued))
    X = {name: matrices[name] for name in ("A(0)", "A(1)", "B(0)", "B(1)")}
    chsh = X["A(0)"] @ (X["B(0)"] + X["B(1)"]) + X["A(1)"] @ (X["B(0)"] - X["B(1)"])
    total = np.zeros((4, 4), dtype=complex)
    for weight, q in squares:
        Q = sum(c * matrices[str(m)] for m, c in q.as_dict().items())
        total += weight * Q.conj().T @ Q
    assert np.allclose(cert.bound * identity - chsh, total, atol=1e-6)
    assert np.linalg.eigvalsh(cert.bound * identity - chsh).min() >= -1e-6


def test_gram_form_as_a_polynomial():
    cert = certificate(_solve("quartic"))
    (term,) = cert.gram
    form = term.polynomial()
    # f - bound = the Gram form (no constraint but the normalisation).
    x, y = generate_commutative_variables("x", 2, real=True)
    difference = (x**4 + y**4 - 4 * x * y + 1 - cert.bound) - form
    assert max(abs(c) for c in difference.as_dict().values()) < 1e-6


def test_certificate_needs_dual_data():
    (a,) = generate_commutative_variables("a", 1, real=True)
    result = solve(get_relaxation([a], 1, a, moment_constraints=[a >= 1, a <= -1]))
    with pytest.raises(ExtractionError, match="no dual data"):
        certificate(result)


# ---------------------------------------------------------------------------
# Truncations closed under the rules


def test_triangle_cut_minimisers_from_a_closed_truncation():
    """min x0 x1 + x1 x2 + x0 x2 over x in {-1, 1}^3 (x_i^2 = 1 as rules):
    -1 at the six points that are not constant, found by enumeration. At
    level 3 the multilinear monomials are closed under the variables, so
    M_3 is flat; levels 1 and 2 give -1.5 (not exact) and -1 (exact, not
    flat)."""
    x = generate_commutative_variables("x", 3, real=True)
    rules = {v * v: 1 for v in x}

    def f(a, b, c):
        return a * b + b * c + a * c

    points = [p for p in itertools.product((-1.0, 1.0), repeat=3)]
    best = min(f(*p) for p in points)
    minimisers = [p for p in points if f(*p) == best]
    assert best == -1.0 and len(minimisers) == 6
    values = {}
    for level in (1, 2, 3):
        result = solve(get_relaxation(list(x), level, f(*x), substitutions=rules))
        values[level] = result.value
        report = rank_report(result)
        assert report.flat is (level == 3)
        assert (3 in report.closed_degrees) is (level == 3)
    assert values[1] == pytest.approx(-1.5, abs=1e-6) and values[2] == pytest.approx(-1.0, abs=1e-6)
    atoms = extract_atoms(result)
    assert _same_points(atoms.points, minimisers, 1e-6)
    assert atoms.weights == pytest.approx(np.full(6, 1 / 6), abs=1e-6)
    assert atoms.optimal.all()
    assert gns(result).dimension == 6


def test_closure_alone_makes_a_truncation_flat():
    # Every point of {-1, 1} minimises x^2 = 1; the solver returns their
    # mixture: rank M_1 = 2 > rank M_0 = 1, but {1, x} is closed under x.
    (x,) = generate_commutative_variables("x", 1, real=True)
    result = solve(get_relaxation([x], 1, x * x, substitutions={x * x: 1}))
    report = rank_report(result)
    assert report.ranks == [1, 2]
    assert report.closed_degrees == [1] and report.flat_degrees == [1] and report.certifies_optimum
    assert "closed under the operators" in report.verdict()
    atoms = extract_atoms(result)
    assert _same_points(atoms.points, [(-1.0,), (1.0,)], 1e-6)
    assert atoms.weights == pytest.approx([0.5, 0.5], abs=1e-6)
    model = gns(result)
    assert model.dimension == 2
    assert np.allclose(model.matrices[0] @ model.matrices[0], np.eye(2), atol=1e-8)


def test_closure_does_not_override_operator_constraints():
    # With an operator constraint the localising matrix covers only the
    # lower rows, so closure alone is not enough: the rank test decides.
    (x,) = generate_commutative_variables("x", 1, real=True)
    result = solve(get_relaxation([x], 1, x * x, substitutions={x * x: 1}, operator_constraints=[x + 1 >= 0]))
    report = rank_report(result)
    assert report.closed_degrees == [1] and report.ranks == [1, 2]
    assert not report.flat
    with pytest.raises(NotFlatError):
        extract_atoms(result)


# ---------------------------------------------------------------------------
# General rules (polynomial right sides), through kalvorin.problems


def _problems():
    return pytest.importorskip("kalvorin.problems", reason="general rules are not built in")


def test_pauli_rules_give_a_qubit():
    """min <X + Z> over the Pauli algebra is -sqrt 2, the smallest eigenvalue
    of X + Z. Its words of degree <= 1 are closed under the rules, so the
    moment matrix is flat at every level and the GNS space is a qubit."""
    problems = _problems()
    X, Y, Z = generate_noncommutative_variables("S", 3, hermitian=True)
    rules = {X * X: 1, Y * Y: 1, Z * Z: 1}
    rules.update({X * Y: 1j * Z, Y * X: -1j * Z, Y * Z: 1j * X, Z * Y: -1j * X, Z * X: 1j * Y, X * Z: -1j * Y})
    result = solve(problems.build_relaxation([X, Y, Z], 2, (1 + 0j) * (X + Z), substitutions=rules))
    assert result.value == pytest.approx(-math.sqrt(2), abs=1e-6)
    report = rank_report(result)
    assert report.ranks == [1, 2] and report.closed_degrees == [1] and report.certifies_optimum
    model = gns(result)
    assert model.dimension == 2
    x, y, z = (model.matrix(op) for op in (X, Y, Z))
    for matrix in (x, y, z):
        assert np.allclose(matrix, matrix.conj().T, atol=1e-9)
        assert np.allclose(matrix @ matrix, np.eye(2), atol=1e-8)
    assert np.allclose(x @ y, 1j * z, atol=1e-8) and np.allclose(z @ x, 1j * y, atol=1e-8)
    assert model.objective_value == pytest.approx(-math.sqrt(2), abs=1e-6)
    assert np.linalg.eigvalsh(x + z).min() == pytest.approx(-math.sqrt(2), abs=1e-8)
    assert certificate(result).identity_error < 1e-9


def test_fermionic_mode():
    """min <a^dagger a + (a + a^dagger) / 2> for one fermionic mode (a a = 0,
    a a^dagger = 1 - a^dagger a) is the smallest eigenvalue of
    [[0, 1/2], [1/2, 1]], (1 - sqrt 2) / 2. The rule a a -> 0 has no
    counterpart for a^dagger a^dagger: the certificate reads the moment
    matrix's lower entries as adjoints of the upper ones, not as rewritten
    products."""
    problems = _problems()
    (a,) = generate_noncommutative_variables("a", 1)
    ad = a.adjoint()
    objective = (1 + 0j) * (ad * a) + 0.5 * (a + ad)
    result = solve(problems.build_relaxation([a], 2, objective, substitutions={a * ad: 1 - ad * a, a * a: 0}))
    exact = float(np.linalg.eigvalsh(np.array([[0.0, 0.5], [0.5, 1.0]])).min())
    assert exact == pytest.approx((1 - math.sqrt(2)) / 2)
    assert result.value == pytest.approx(exact, abs=1e-6)
    model = gns(result)
    A = model.matrix(a)
    assert np.allclose(A @ A, 0, atol=1e-8)
    assert np.allclose(A @ A.conj().T + A.conj().T @ A, np.eye(model.dimension), atol=1e-8)
    assert model.objective_value == pytest.approx(exact, abs=1e-6)
    cert = certificate(result)
    assert cert.identity_error < 1e-9 and cert.bound == pytest.approx(exact, abs=1e-6)
