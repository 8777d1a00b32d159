"""Quantum bounds of Bell expressions through `Scenario.relaxation` and
`kalvorin.sdp.solve`, against published values, explicit quantum strategies
that attain them, and the same moment relaxation written independently in
cvxpy."""

import itertools
import math

import pytest

for _module in ("numpy", "scipy", "clarabel"):
    pytest.importorskip(_module)

import numpy as np  # noqa: E402

from kalvorin import get_relaxation  # noqa: E402
from kalvorin.bell import Scenario  # noqa: E402
from kalvorin.sdp import solve  # noqa: E402

from test_bell import CHSH_CORRELATOR, I3322, cglmp3, chsh_winning_probability  # noqa: E402

SQRT2 = math.sqrt(2)

# (name, outcomes, table, form, level, moment matrix order, value, where the value comes from)
CASES = [
    ("chsh-correlators", [[2, 2], [2, 2]], CHSH_CORRELATOR, "correlator", "1+AB", 9, 2 * SQRT2, "Tsirelson"),
    ("chsh-correlators", [[2, 2], [2, 2]], CHSH_CORRELATOR, "correlator", 2, 13, 2 * SQRT2, "Tsirelson"),
    ("chsh-game", [[2, 2], [2, 2]], chsh_winning_probability(), None, "1+AB", 9, (2 + SQRT2) / 4, "Tsirelson"),
    ("chsh-game", [[2, 2], [2, 2]], chsh_winning_probability(), None, 2, 13, (2 + SQRT2) / 4, "Tsirelson"),
    # Acin, Durt, Gisin, Latorre (2002): 1 + sqrt(11/3), attained by a qutrit
    # strategy (below); the "1+AB" level already gives it.
    ("cglmp3", [[3, 3], [3, 3]], cglmp3(), None, "1+AB", 25, 1 + math.sqrt(11 / 3), "ADGL 2002"),
    ("cglmp3", [[3, 3], [3, 3]], cglmp3(), None, 2, 41, 1 + math.sqrt(11 / 3), "ADGL 2002"),
    # I3322: level 2 gives 0.2509397 (the value quoted for the second level of
    # the hierarchy); "1+AB" is not tight here, and level 1 is far off. These
    # two are our own figures, matched by the independent cvxpy formulation below.
    ("i3322", [[2, 2, 2], [2, 2, 2]], I3322, "cg", 1, 7, 0.375, "computed"),
    ("i3322", [[2, 2, 2], [2, 2, 2]], I3322, "cg", "1+AB", 16, 0.2514709, "computed"),
    ("i3322", [[2, 2, 2], [2, 2, 2]], I3322, "cg", 2, 28, 0.2509397, "NPA level 2"),
]


def case_id(case):
    return f"{case[0]}@{case[4]}"


def optimum(relaxation, sense="maximize"):
    """The solved value, certified by the residual checks."""
    return solve(relaxation, sense=sense).raise_for_status().value


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_quantum_bound_at_level(case):
    _, outcomes, table, form, level, order, value, _ = case
    scenario = Scenario(outcomes)
    relaxation = scenario.relaxation(table, level, form=form)
    assert relaxation.moment_matrices[0].size == order
    assert optimum(relaxation) == pytest.approx(value, abs=1e-6)


def test_intermediate_level_gives_the_level_two_bound_on_a_smaller_matrix():
    scenario = Scenario([[3, 3], [3, 3]])
    sizes, values = [], []
    for level in ("1+AB", 2):
        relaxation = scenario.relaxation(cglmp3(), level)
        sizes.append(relaxation.moment_matrices[0].size)
        values.append(optimum(relaxation))
    assert sizes[0] < sizes[1]
    assert values[0] == pytest.approx(values[1], abs=1e-6)


# -- explicit strategies attaining the bounds -------------------------------------


def projectors(basis):
    return [np.outer(v, v.conj()) for v in basis]


def behaviour_of(state, alice, bob):
    """p[a, b, x, y] = <state| A(a|x) (x) B(b|y) |state>."""
    oa, ob = len(alice[0]), len(bob[0])
    p = np.zeros((oa, ob, len(alice), len(bob)))
    for a, b, x, y in itertools.product(range(oa), range(ob), range(len(alice)), range(len(bob))):
        p[a, b, x, y] = np.real(state.conj() @ np.kron(alice[x][a], bob[y][b]) @ state)
    return p


def chsh_strategy():
    """The maximally entangled qubit pair, Alice measuring Z and X, Bob (Z +- X)/sqrt 2."""
    state = np.array([1, 0, 0, 1]) / SQRT2
    z, x = np.diag([1.0, -1.0]), np.array([[0.0, 1.0], [1.0, 0.0]])

    def measurement(observable):
        return [(np.eye(2) + observable) / 2, (np.eye(2) - observable) / 2]

    alice = [measurement(z), measurement(x)]
    bob = [measurement((z + x) / SQRT2), measurement((z - x) / SQRT2)]
    return behaviour_of(state, alice, bob)


def cglmp3_strategy():
    """Fourier-basis measurements |k>_x = sum_j exp(2 pi i j (k + shift_x) / 3) |j> / sqrt 3,
    shifts 0 and 1/2 for Alice, -1/4 and 1/4 for Bob in this labelling of the
    inputs, and the best state for them: the top eigenvector of the Bell
    operator, a non-maximally entangled qutrit pair (Acin et al. 2002)."""
    d = 3

    def measurement(shift):
        return projectors(
            [np.exp(2j * np.pi * np.arange(d) * (k + shift) / d) / np.sqrt(d) for k in range(d)]
        )

    alice = [measurement(0.0), measurement(0.5)]
    bob = [measurement(-0.25), measurement(0.25)]
    table = cglmp3()
    operator = sum(
        table[a, b, x, y] * np.kron(alice[x][a], bob[y][b])
        for a, b, x, y in itertools.product(range(3), range(3), range(2), range(2))
    )
    _, vectors = np.linalg.eigh(operator)
    return behaviour_of(vectors[:, -1], alice, bob)


@pytest.mark.parametrize(
    "outcomes, table, form, behaviour, value",
    [
        ([[2, 2], [2, 2]], CHSH_CORRELATOR, "correlator", chsh_strategy, 2 * SQRT2),
        ([[2, 2], [2, 2]], chsh_winning_probability(), None, chsh_strategy, (2 + SQRT2) / 4),
        ([[3, 3], [3, 3]], cglmp3(), None, cglmp3_strategy, 1 + math.sqrt(11 / 3)),
    ],
    ids=["chsh-correlators", "chsh-game", "cglmp3"],
)
def test_explicit_strategy_attains_the_bound(outcomes, table, form, behaviour, value):
    """A quantum strategy reaching the relaxation's upper bound: so the bound is
    the quantum value, not only an upper bound on it."""
    scenario = Scenario(outcomes)
    p = behaviour()
    assert scenario.value(table, p, form=form) == pytest.approx(value, abs=1e-12)
    full = scenario.full_probability(table, form=form)
    assert float(np.sum(full * p)) == pytest.approx(value, abs=1e-12)


# -- the convenience, rules against operator equalities, observed statistics -------


def test_bounds_side_by_side():
    bounds = Scenario([[3, 3], [3, 3]]).bounds(cglmp3(), "1+AB")
    assert bounds.local == 2.0
    assert bounds.quantum == pytest.approx(1 + math.sqrt(11 / 3), abs=1e-6)
    assert bounds.matrix_size == 25
    assert bounds.violation == pytest.approx(math.sqrt(11 / 3) - 1, abs=1e-6)
    assert "local 2.000000" in str(bounds)
    low = Scenario([[2, 2], [2, 2]]).bounds(CHSH_CORRELATOR, 1, form="correlator", sense="minimize")
    assert (low.quantum, low.local) == (pytest.approx(-2 * SQRT2, abs=1e-6), -2.0)


def test_bounds_are_strict_unless_told_otherwise():
    """A value that the residuals do not certify (here: a tolerance no solve
    meets) is refused by default, and accepted with the warning on request."""
    from kalvorin.sdp import InaccurateSolutionWarning, SolverError

    scenario = Scenario([[2, 2], [2, 2]])
    with pytest.warns(InaccurateSolutionWarning), pytest.raises(SolverError, match="optimal_inaccurate"):
        scenario.bounds(CHSH_CORRELATOR, 1, form="correlator", tolerance=1e-30)
    with pytest.warns(InaccurateSolutionWarning):
        loose = scenario.bounds(CHSH_CORRELATOR, 1, form="correlator", tolerance=1e-30, allow_inaccurate=True)
    assert loose.result.status == "optimal_inaccurate"
    assert loose.quantum == pytest.approx(2 * SQRT2, abs=1e-6)


def test_orthogonality_rules_agree_with_operator_equalities():
    """The rule P(a|x) P(a'|x) -> 0 and the constraint P(a|x) P(a'|x) == 0 on a
    localising matrix define the same bound; the rules give the smaller SDP."""
    scenario = Scenario([[3, 2], [2, 3]])
    table = np.random.default_rng(5).integers(-2, 3, size=scenario.cg_shape)
    with_rules = scenario.relaxation(table, 1, form="cg")
    commuting = {k: v for k, v in scenario.substitutions.items() if not isinstance(v, int)}
    equalities = [k == 0 for k, v in scenario.substitutions.items() if isinstance(v, int)]
    assert equalities
    with_equalities = get_relaxation(
        scenario.variables, 1, scenario.objective(table, form="cg"), substitutions=commuting,
        operator_constraints=equalities,
    )
    values = [solve(r, sense="maximize").raise_for_status().value for r in (with_rules, with_equalities)]
    assert values[0] == pytest.approx(values[1], abs=1e-6)


def test_observed_correlators_fix_the_fourth():
    """With <A0B0> = <A0B1> = <A1B0> = 1/sqrt 2 observed, the quantum set allows
    <A1B1> down to -1/sqrt 2 and no further (Tsirelson-Landau-Masanes:
    |asin E00 + asin E01 + asin E10 - asin E11| <= pi)."""
    scenario = Scenario([[2, 2], [2, 2]])
    observed = [scenario.correlator(inputs) == 1 / SQRT2 for inputs in ((0, 0), (0, 1), (1, 0))]
    relaxation = scenario.relaxation(scenario.correlator((1, 1)), 1, moment_constraints=observed)
    result = solve(relaxation, sense="minimize").raise_for_status()
    assert result.value == pytest.approx(-1 / SQRT2, abs=1e-6)


def test_observed_behaviour_pins_the_value():
    """Fixing the whole behaviour of the optimal CHSH strategy leaves the CHSH
    value nothing to choose."""
    scenario = Scenario([[2, 2], [2, 2]])
    relaxation = scenario.relaxation(
        CHSH_CORRELATOR, 1, form="correlator", moment_constraints=scenario.observed(chsh_strategy())
    )
    for sense in ("minimize", "maximize"):
        assert solve(relaxation, sense=sense).raise_for_status().value == pytest.approx(2 * SQRT2, abs=1e-6)


# -- the same relaxation written independently -------------------------------------


def independent_npa(outcomes, cg, generators):
    """The NPA relaxation of a two-party Collins-Gisin table, built from scratch
    in cvxpy: words of (party, input, outcome) reduced by commuting parties,
    collapsing squares and dropping products of distinct outcomes."""
    cp = pytest.importorskip("cvxpy")

    def reduce(word):
        word = sorted(word, key=lambda o: o[0])
        i = 0
        while i < len(word) - 1:
            p, q = word[i], word[i + 1]
            if p[:2] == q[:2]:
                if p[2] != q[2]:
                    return None
                del word[i]
                i = max(i - 1, 0)
            else:
                i += 1
        return tuple(word)

    def adjoint(word):
        return tuple(o for party in sorted({o[0] for o in word}) for o in reversed([o for o in word if o[0] == party]))

    def canonical(word):
        word = reduce(word)
        return None if word is None else min(word, reduce(adjoint(word)))

    generators = list(dict.fromkeys(w for w in map(reduce, generators) if w is not None))
    n = len(generators)
    patterns = {}
    for i, j in itertools.product(range(n), repeat=2):
        word = canonical(adjoint(generators[i]) + generators[j])
        if word is not None:
            patterns.setdefault(word, np.zeros((n, n)))[i, j] = 1.0
    moments = {w: cp.Variable() for w in patterns if w}
    matrix = patterns[()] + sum(moments[w] * patterns[w] for w in moments)
    flat = [[()] + [((k, x, a),) for x, m in enumerate(party) for a in range(m - 1)] for k, party in enumerate(outcomes)]
    objective = 0.0
    for index in zip(*np.nonzero(cg)):
        word = canonical(flat[0][index[0]] + flat[1][index[1]])
        objective = objective + cg[index] * (1.0 if not word else moments[word])
    problem = cp.Problem(cp.Maximize(objective), [matrix >> 0])
    problem.solve(solver=cp.CLARABEL)
    return problem.value, n


def independent_generators(outcomes, level):
    ops = [[(k, x, a) for x, m in enumerate(party) for a in range(m - 1)] for k, party in enumerate(outcomes)]
    if level == "1+AB":
        return [()] + [(o,) for o in ops[0] + ops[1]] + [(a, b) for a in ops[0] for b in ops[1]]
    every = ops[0] + ops[1]
    return [w for length in range(level + 1) for w in itertools.product(every, repeat=length)]


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_independent_formulation_agrees(case):
    _, outcomes, table, form, level, order, value, _ = case
    scenario = Scenario(outcomes)
    cg = scenario.collins_gisin(table, form=form)
    independent, size = independent_npa(outcomes, cg, independent_generators(outcomes, level))
    assert size == order
    assert independent == pytest.approx(value, abs=1e-6)
