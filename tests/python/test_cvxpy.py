"""to_cvxpy: the relaxation as a cvxpy problem solves to the same value as
`solve` and as the published one, and constraints and variables added
through the moment map change the result as they should."""

import math
import sys

import pytest

cp = pytest.importorskip("cvxpy")
np = pytest.importorskip("numpy")

from kalvorin import sdp  # noqa: E402
from kalvorin.polynomials import generate_commutative_variables, generate_noncommutative_variables  # noqa: E402
from kalvorin.relaxations import get_relaxation  # noqa: E402

import literature as L  # noqa: E402
from test_assembly import contraction_with  # noqa: E402


def chsh(level, **kwargs):
    A = generate_noncommutative_variables("A", 2, hermitian=True)
    B = generate_noncommutative_variables("B", 2, hermitian=True)
    rules = {a * a: 1 for a in A}
    for b in B:
        rules[b * b] = 1
        for a in A:
            rules[b * a] = a * b
    objective = A[0] * B[0] + A[0] * B[1] + A[1] * B[0] - A[1] * B[1]
    constraints = [c(A, B) for c in kwargs.pop("moment_constraints", [])]
    return get_relaxation(A + B, level, objective, substitutions=rules, moment_constraints=constraints), A, B


def solved(problem, statuses=(cp.OPTIMAL,)):
    problem.solve(solver=cp.CLARABEL)
    assert problem.status in statuses, problem.status
    return problem.value


def complex_disc():
    """max 2 Re((1 - 2i) z) over complex z with |z|^2 <= 1: 2 sqrt 5."""
    (z,) = generate_commutative_variables("z", 1)
    w = z.adjoint()
    return get_relaxation([z], 2, (1 - 2j) * z + (1 + 2j) * w, operator_constraints=[1 - z * w >= 0]), "maximize"


# Clarabel's stopping test stalls just short of "solved" on the real
# embedding of complex CHSH (the value is right to 1e-8); the real program
# that keep_imaginary=False gives is solved outright.
INACCURATE = (cp.OPTIMAL, cp.OPTIMAL_INACCURATE)

PROBLEMS = [
    ("chsh-1", lambda: L.chsh(1), {}, 2 * math.sqrt(2)),
    ("chsh-complex-2", lambda: L.chsh(2, True), {"statuses": INACCURATE}, 2 * math.sqrt(2)),
    ("chsh-complex-2-real", lambda: L.chsh(2, True), {"keep_imaginary": False}, 2 * math.sqrt(2)),
    ("contraction-2", lambda: L.contraction(2), {}, 10.0),
    ("complex-disc-2", complex_disc, {}, 2 * math.sqrt(5)),
    ("half-disc-2", lambda: L.half_disc(2), {}, -1.0),
    ("i3322-2", lambda: L.i3322(2), {}, 0.2509397),
]


@pytest.mark.parametrize("build, options, published", [p[1:] for p in PROBLEMS], ids=[p[0] for p in PROBLEMS])
def test_cvxpy_problem_solves_to_the_value_of_solve(build, options, published):
    relaxation, sense = build()
    options = dict(options)
    statuses = options.pop("statuses", (cp.OPTIMAL,))
    problem, moments = sdp.to_cvxpy(relaxation, sense, **options)
    assert isinstance(problem, cp.Problem) and moments.variable.size == moments.problem.num_variables
    value = solved(problem, statuses)
    reference = sdp.solve(relaxation, sense=sense).raise_for_status().value
    assert value == pytest.approx(reference, abs=1e-6)
    assert value == pytest.approx(published, abs=1e-6)
    # The objective read back through the map is the problem's value.
    assert complex(moments.expectation(relaxation.objective).value).real == pytest.approx(value, abs=1e-6)


def test_moment_map_reads_canonical_moments_adjoints_and_matrices():
    relaxation, sense = L.contraction(1)
    problem, moments = sdp.to_cvxpy(relaxation, sense)
    solved(problem)
    (a,) = [m for m in moments if str(m) == "A(0)"]
    assert complex(moments[a].value) == pytest.approx((3 - 4j) / 5, abs=1e-6)
    assert complex(moments.moment(a.adjoint()).value) == pytest.approx((3 + 4j) / 5, abs=1e-6)
    M = moments.moment_matrix(0).value
    assert np.allclose(M, M.conj().T, atol=1e-8) and np.linalg.eigvalsh(M).min() > -1e-7
    assert len(moments) == moments.problem._variables.total == len(list(moments))
    with pytest.raises(KeyError):
        moments[generate_noncommutative_variables("Z", 1)[0]]
    with pytest.raises(KeyError, match="no moment matrix of index 4"):
        moments.moment_matrix(4)


def test_a_user_constraint_on_a_moment_moves_the_optimum():
    # min <x^2> - 2 <x> over [[1, x], [x, x^2]] >= 0 is -1 at x = 1; with
    # <x> >= 2 it is 0 at x = 2, as the same constraint built into the
    # relaxation gives.
    (x,) = generate_commutative_variables("x", 1, real=True)
    relaxation = get_relaxation([x], 1, x * x - 2 * x)
    problem, moments = sdp.to_cvxpy(relaxation, "minimize")
    assert solved(problem) == pytest.approx(-1.0, abs=1e-7)
    extended = cp.Problem(problem.objective, problem.constraints + [moments[x] >= 2])
    assert solved(extended) == pytest.approx(0.0, abs=1e-7)
    built_in = get_relaxation([x], 1, x * x - 2 * x, moment_constraints=[x >= 2])
    assert sdp.solve(built_in).raise_for_status().value == pytest.approx(0.0, abs=1e-7)


@pytest.mark.parametrize(
    "through",
    [lambda moments, A, B: moments[A[0] * B[0]], lambda moments, A, B: moments.expectation(0.5 * B[0] * A[0] + 0.5 * A[0] * B[0])],
    ids=["moment", "expectation"],
)
def test_a_user_constraint_agrees_with_the_same_constraint_built_in(through):
    # With <A0 B0> = 0, CHSH is the three-term expression <A0 B1> + <A1 B0>
    # - <A1 B1>, whose quantum maximum is 3 sqrt(3) / 2.
    relaxation, A, B = chsh(2)
    problem, moments = sdp.to_cvxpy(relaxation, "maximize")
    value = solved(cp.Problem(problem.objective, problem.constraints + [through(moments, A, B) == 0]))
    assert value == pytest.approx(3 * math.sqrt(3) / 2, abs=1e-7)
    built_in, _, _ = chsh(2, moment_constraints=[lambda A, B: A[0] * B[0] == 0])
    assert value == pytest.approx(sdp.solve(built_in, sense="maximize").raise_for_status().value, abs=1e-7)


def test_user_variables_join_the_problem():
    # The largest t below all four CHSH correlators (with the sign of the
    # last flipped) is 1/sqrt(2): t <= CHSH / 4 <= sqrt(2) / 2, reached at
    # Tsirelson's point.
    relaxation, A, B = chsh(1)
    problem, moments = sdp.to_cvxpy(relaxation, "maximize")
    t = cp.Variable()
    correlators = [moments[A[0] * B[0]], moments[A[0] * B[1]], moments[A[1] * B[0]], -moments[A[1] * B[1]]]
    value = solved(cp.Problem(cp.Maximize(t), problem.constraints + [t <= c for c in correlators]))
    assert value == pytest.approx(1 / math.sqrt(2), abs=1e-7)


def test_complex_constraints_and_the_real_data_choice():
    # max 2 Re((3 + 4i) <A>) over |<A>| <= 1 is 10; with Im <A> = 0 it is 6.
    relaxation, sense = L.contraction(1)
    problem, moments = sdp.to_cvxpy(relaxation, sense)
    (a,) = [m for m in moments if str(m) == "A(0)"]
    assert solved(cp.Problem(problem.objective, problem.constraints + [cp.imag(moments[a]) == 0])) == pytest.approx(
        6.0, abs=1e-6
    )
    # A relaxation with real data keeps its imaginary parts by default, so an
    # objective on them is honoured: max Im <A> over |<A>| <= 1 is 1. The
    # real program (keep_imaginary=False) pins them at 0.
    real_data = contraction_with()
    for keep, expected in ((True, 1.0), (False, 0.0)):
        problem, moments = sdp.to_cvxpy(real_data, "maximize", keep_imaginary=keep)
        assert moments.problem.real_data is (not keep)
        (a,) = [m for m in moments if str(m) == "A(0)"]
        assert solved(cp.Problem(cp.Maximize(cp.imag(moments[a])), problem.constraints)) == pytest.approx(
            expected, abs=1e-6
        )


def test_infeasible_relaxation_stays_infeasible():
    from test_sdp import Poly, scalar_problem

    problem, _ = sdp.to_cvxpy(scalar_problem(moment_equalities=[(Poly({}, text="0"), 2.0)]))
    problem.solve(solver=cp.CLARABEL)
    assert problem.status == cp.INFEASIBLE


def test_missing_cvxpy_names_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "cvxpy", None)
    with pytest.raises(sdp.SolverNotInstalledError, match=r"'cvxpy'.*pip install cvxpy"):
        sdp.to_cvxpy(L.chsh(1)[0], "maximize")
