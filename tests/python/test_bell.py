"""Bell scenarios: structure, coefficient tables and their conversions, and the
local bound, checked against quantum strategies written out in numpy and
against brute-force enumeration."""

import itertools

import pytest

np = pytest.importorskip("numpy")

from kalvorin.bell import LOCAL_BOUND_LIMIT, Scenario  # noqa: E402
from kalvorin.polynomials import NonCommutativeOperator  # noqa: E402

SCENARIOS = [
    [[2, 2], [2, 2]],
    [[3, 3], [3, 3]],
    [[2, 2, 2], [2, 2, 2]],
    [[3, 2], [2, 4, 2]],
    [[2, 2], [2, 2], [2, 2]],
    [[2, 3], [3], [2, 2]],
    [[4]],
]


def ids(outcomes):
    return "-".join("".join(map(str, party)) for party in outcomes)


# -- independent references ---------------------------------------------------


def brute_force_local(outcomes, fp_table):
    """Largest value of a full-probability table over every joint deterministic
    strategy, computed from the full probabilities themselves."""
    n = len(outcomes)
    per_party = [list(itertools.product(*(range(m) for m in party))) for party in outcomes]
    best = -np.inf
    for strategies in itertools.product(*per_party):
        total = 0.0
        for inputs in itertools.product(*(range(len(party)) for party in outcomes)):
            answers = tuple(strategies[k][inputs[k]] for k in range(n))
            total += fp_table[answers + inputs]
        best = max(best, total)
    return best


def random_projective_measurement(rng, dim, count):
    """`count` orthogonal projectors on C^dim summing to one (some may be zero)."""
    q, _ = np.linalg.qr(rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim)))
    cuts = np.sort(rng.choice(np.arange(1, dim), size=count - 1, replace=True)) if count > 1 else []
    bounds = [0, *cuts, dim]
    return [q[:, lo:hi] @ q[:, lo:hi].conj().T for lo, hi in zip(bounds[:-1], bounds[1:])]


class QuantumStrategy:
    """A random state shared by the parties and random projective measurements,
    each party on its own tensor factor."""

    def __init__(self, outcomes, seed, dim=3):
        rng = np.random.default_rng(seed)
        self.outcomes = outcomes
        self.dim = dim
        n = len(outcomes)
        psi = rng.normal(size=dim**n) + 1j * rng.normal(size=dim**n)
        self.psi = psi / np.linalg.norm(psi)
        self.measurements = [[random_projective_measurement(rng, dim, m) for m in party] for party in outcomes]

    def expectation(self, factors):
        op = np.ones((1, 1))
        for factor in factors:
            op = np.kron(op, factor)
        return float(np.real(self.psi.conj() @ op @ self.psi))

    def behaviour(self, scenario):
        p = np.zeros(scenario.fp_shape)
        n = len(self.outcomes)
        for inputs in itertools.product(*(range(len(party)) for party in self.outcomes)):
            for answers in itertools.product(*(range(self.outcomes[k][inputs[k]]) for k in range(n))):
                p[answers + inputs] = self.expectation(
                    [self.measurements[k][inputs[k]][answers[k]] for k in range(n)]
                )
        return p

    def moments(self, scenario):
        """Expectation of every Collins-Gisin monomial, keyed by the monomial."""
        per_party = []
        for k, party in enumerate(scenario.operators):
            entries = [(scenario.identity, np.eye(self.dim))]
            for x, measurement in enumerate(party):
                for a, op in enumerate(measurement):
                    entries.append((op, self.measurements[k][x][a]))
            per_party.append(entries)
        moments = {}
        for combination in itertools.product(*per_party):
            monomial = scenario.identity
            for op, _ in combination:
                monomial = monomial * op
            moments[monomial] = self.expectation([matrix for _, matrix in combination])
        return moments


def random_fp_table(rng, scenario):
    table = rng.integers(-3, 4, size=scenario.fp_shape).astype(float)
    n = len(scenario.outcomes)
    for k, counts in enumerate(scenario.outcomes):
        for x, count in enumerate(counts):
            index = [slice(None)] * (2 * n)
            index[k] = slice(count, None)
            index[n + k] = x
            table[tuple(index)] = 0.0
    return table


# -- structure -----------------------------------------------------------------


@pytest.mark.parametrize("outcomes", SCENARIOS, ids=ids)
def test_projectors_in_collins_gisin_form(outcomes):
    scenario = Scenario(outcomes)
    n = len(outcomes)
    assert scenario.labels == tuple("ABCD"[:n])
    assert scenario.cg_shape == tuple(1 + sum(m - 1 for m in party) for party in outcomes)
    assert scenario.fp_shape == tuple(max(p) for p in outcomes) + tuple(len(p) for p in outcomes)
    for k, party in enumerate(scenario.operators):
        assert [len(measurement) for measurement in party] == [m - 1 for m in outcomes[k]]
        flat = [op for measurement in party for op in measurement]
        assert [str(op) for op in flat] == [f"{scenario.labels[k]}({i})" for i in range(len(flat))]
        for op in flat:
            assert isinstance(op, NonCommutativeOperator)
            assert str(op * op) == str(op)  # a projector squared collapses
            assert op.moment_matrix_id == 0
    assert len(scenario.variables) == sum(s - 1 for s in scenario.cg_shape)


@pytest.mark.parametrize("outcomes", SCENARIOS, ids=ids)
def test_rules_are_orthogonality_and_commutation(outcomes):
    scenario = Scenario(outcomes)
    rules = {str(k): v for k, v in scenario.substitutions.items()}
    orthogonal = sum((m - 1) * (m - 2) for party in outcomes for m in party)
    sizes = [s - 1 for s in scenario.cg_shape]
    commuting = sum(sizes[k] * sizes[j] for k in range(len(sizes)) for j in range(k))
    assert len(rules) == orthogonal + commuting
    for party in scenario.operators:
        for measurement in party:
            for p, q in itertools.permutations(measurement, 2):
                assert rules[str(p * q)] == 0
    for k, later in enumerate(scenario.operators):
        for earlier in scenario.operators[:k]:
            for q in (op for m in later for op in m):
                for p in (op for m in earlier for op in m):
                    assert str(rules[str(q * p)]) == str(p * q)
    # Operators of different inputs of one party do not commute: no rule.
    if outcomes[0] == [2, 2]:
        a0, a1 = scenario.operators[0][0][0], scenario.operators[0][1][0]
        assert str(a1 * a0) not in rules


def test_labels_and_moment_matrix_index():
    scenario = Scenario([[2], [3]], labels="XY", moment_matrix_id=2)
    assert [str(v) for v in scenario.variables] == ["X(0)", "Y(0)", "Y(1)"]
    assert {v.moment_matrix_id for v in scenario.variables} == {2}
    assert scenario.identity.moment_matrix_id == 2
    assert str(scenario.probability((None, 2), (None, 0)).by_moment_matrix_id()[2]) == str(
        scenario.probability((None, 2), (None, 0))
    )
    assert scenario.projector("Y", 0, 1) is scenario.operators[1][0][1]


@pytest.mark.parametrize(
    "outcomes, labels, error, message",
    [
        ([], None, ValueError, "at least one party"),
        ([[2, 2], []], None, ValueError, "party 1 has no inputs"),
        ([[2, 0]], None, ValueError, "input 1 of party 0 has 0 outcomes"),
        ([[2, 2.5]], None, TypeError, "must be an integer"),
        ([[2, True]], None, TypeError, "must be an integer"),
        ("AB", None, TypeError, "one entry per party"),
        ([[2], 2], None, TypeError, "party 1"),
        ([[258]], None, ValueError, "257 projectors"),
        ([[2], [2]], "A", ValueError, "1 labels for 2 parties"),
        ([[2], [2]], "AA", ValueError, "not distinct"),
        ([[2], [2]], ["A", "BC"], ValueError, "single character"),
    ],
)
def test_scenario_refuses(outcomes, labels, error, message):
    with pytest.raises(error, match=message):
        Scenario(outcomes, labels=labels)


# -- probabilities and tables ---------------------------------------------------


@pytest.mark.parametrize("outcomes", SCENARIOS, ids=ids)
@pytest.mark.parametrize("seed", [1, 2])
def test_tables_give_the_quantum_value_of_the_expression(outcomes, seed):
    """A random full-probability table evaluated on a random quantum behaviour
    equals its objective polynomial evaluated on the same strategy's moments,
    and the conversions keep that value."""
    scenario = Scenario(outcomes)
    strategy = QuantumStrategy(outcomes, seed)
    behaviour = strategy.behaviour(scenario)
    moments = strategy.moments(scenario)
    table = random_fp_table(np.random.default_rng(seed), scenario)
    direct = float(np.sum(table * behaviour))
    assert scenario.objective(table).change_variables(moments) == pytest.approx(direct, abs=1e-10)
    cg = scenario.collins_gisin(table)
    assert scenario.objective(cg, form="cg").change_variables(moments) == pytest.approx(direct, abs=1e-10)
    assert scenario.value(cg, behaviour) == pytest.approx(direct, abs=1e-10)
    back = scenario.full_probability(cg)
    assert float(np.sum(back * behaviour)) == pytest.approx(direct, abs=1e-10)
    np.testing.assert_array_equal(scenario.collins_gisin(back), cg)


@pytest.mark.parametrize("outcomes", SCENARIOS, ids=ids)
def test_probabilities_through_completeness(outcomes):
    scenario = Scenario(outcomes)
    strategy = QuantumStrategy(outcomes, 7)
    behaviour = strategy.behaviour(scenario)
    moments = strategy.moments(scenario)
    n = len(outcomes)
    for inputs in itertools.islice(itertools.product(*(range(len(p)) for p in outcomes)), 6):
        for answers in itertools.product(*(range(outcomes[k][inputs[k]]) for k in range(n))):
            polynomial = scenario.probability(answers, inputs)
            assert polynomial.change_variables(moments) == pytest.approx(behaviour[answers + inputs], abs=1e-10)
        # a marginal: the last party left out
        answers = tuple(outcomes[k][inputs[k]] - 1 for k in range(n - 1))
        marginal = scenario.probability(answers + (None,), inputs[:-1] + (None,))
        expected = behaviour[(*answers, slice(None), *inputs)].sum()
        assert marginal.change_variables(moments) == pytest.approx(expected, abs=1e-10)


def test_last_outcome_projector_is_one_minus_the_others():
    scenario = Scenario([[3, 2]])
    assert str(scenario.projector("A", 0, 2)) == "I - A(0) - A(1)"
    assert str(scenario.projector(0, 1, 1)) == "I - A(2)"
    assert scenario.projector(0, 0, 1) is scenario.operators[0][0][1]


def test_correlators_of_binary_inputs():
    scenario = Scenario([[2, 2], [2, 2]])
    strategy = QuantumStrategy([[2, 2], [2, 2]], 3, dim=2)
    behaviour = strategy.behaviour(scenario)
    moments = strategy.moments(scenario)
    for x, y in itertools.product(range(2), repeat=2):
        expected = sum((-1) ** (a + b) * behaviour[a, b, x, y] for a in range(2) for b in range(2))
        assert scenario.correlator((x, y)).change_variables(moments) == pytest.approx(expected, abs=1e-10)
    assert str(scenario.correlator((1, None))) == "-I + 2 * A(1)"
    # CHSH in correlator form: <A0B0> + <A0B1> + <A1B0> - <A1B1>
    chsh = [[0, 0, 0], [0, 1, 1], [0, 1, -1]]
    expected = sum(s * scenario.correlator((x, y)).change_variables(moments)
                   for (x, y), s in zip([(0, 0), (0, 1), (1, 0), (1, 1)], [1, 1, 1, -1]))
    assert scenario.objective(chsh, form="correlator").change_variables(moments) == pytest.approx(expected)


@pytest.mark.parametrize(
    "outcomes, table, form, error, message",
    [
        ([[2, 2], [2, 2]], np.zeros((3, 4)), None, ValueError, r"shape \(3, 3\), not \(3, 4\)"),
        ([[2, 2], [2, 2]], np.zeros((3, 3, 3)), None, ValueError, "3 axes fits no form"),
        ([[2, 2], [2, 2]], np.zeros((3, 3)), "probabilities", ValueError, "unknown table form"),
        ([[3, 3], [3, 3]], np.zeros((3, 3)), "correlator", ValueError, "two outcomes per input"),
        ([[3, 2], [2]], np.ones((3, 2, 2, 1)), None, ValueError, "outcomes 2 and above of input 1 of party A"),
        ([[2], [2]], np.array([[0, 1j], [0, 0]]), None, ValueError, "complex entries"),
        ([[2], [2]], np.array([[0, np.nan], [0, 0]]), None, ValueError, "not finite"),
        ([[2], [2]], [["a", "b"], ["c", "d"]], None, TypeError, "array of numbers"),
    ],
)
def test_tables_refused(outcomes, table, form, error, message):
    with pytest.raises(error, match=message):
        Scenario(outcomes).objective(table, form=form)


def test_probability_arguments_refused():
    scenario = Scenario([[2, 2], [3]])
    with pytest.raises(ValueError, match="2 parties"):
        scenario.probability((0,), (0,))
    with pytest.raises(ValueError, match="no outcome 3"):
        scenario.probability((0, 3), (0, 0))
    with pytest.raises(ValueError, match="no input 2"):
        scenario.probability((0, 0), (2, 0))
    with pytest.raises(ValueError, match="both outcome and input, or neither"):
        scenario.probability((0, None), (0, 0))
    with pytest.raises(ValueError, match="no party named 'C'"):
        scenario.projector("C", 0, 0)


# -- local bound ----------------------------------------------------------------


@pytest.mark.parametrize("outcomes", SCENARIOS, ids=ids)
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_local_bound_against_brute_force(outcomes, seed):
    scenario = Scenario(outcomes)
    table = random_fp_table(np.random.default_rng(100 + seed), scenario)
    expected = brute_force_local(outcomes, table)
    assert scenario.local_bound(table) == pytest.approx(expected, abs=1e-9)
    assert scenario.local_bound(scenario.collins_gisin(table), form="cg") == pytest.approx(expected, abs=1e-9)
    assert scenario.local_bound(table, sense="minimize") == pytest.approx(
        -brute_force_local(outcomes, -table), abs=1e-9
    )
    bound, strategy = scenario.local_bound(table, return_strategy=True)
    assert bound == pytest.approx(expected, abs=1e-9)
    assert float(np.sum(table * scenario.deterministic_behaviour(strategy))) == pytest.approx(bound, abs=1e-9)


CHSH_CORRELATOR = [[0, 0, 0], [0, 1, 1], [0, 1, -1]]


def chsh_winning_probability():
    """(1/4) sum_{xy} sum_{a xor b = x and y} p(ab|xy)."""
    table = np.zeros((2, 2, 2, 2))
    for a, b, x, y in itertools.product(range(2), repeat=4):
        table[a, b, x, y] = 0.25 * ((a ^ b) == (x & y))
    return table


def cglmp3():
    """CGLMP for three outcomes in the usual normalisation (local bound 2)."""
    table = np.zeros((3, 3, 2, 2))
    for a, b in itertools.product(range(3), repeat=2):
        table[a, b, 0, 0] += (a == b) - (a == (b - 1) % 3)
        table[a, b, 1, 0] += (b == (a + 1) % 3) - (b == a)
        table[a, b, 1, 1] += (a == b) - (a == (b - 1) % 3)
        table[a, b, 0, 1] += (b == a) - (b == (a - 1) % 3)
    return table


I3322 = [[0, -1, 0, 0], [-2, 1, 1, 1], [-1, 1, 1, -1], [0, 1, -1, 0]]


@pytest.mark.parametrize(
    "outcomes, table, form, local",
    [
        ([[2, 2], [2, 2]], CHSH_CORRELATOR, "correlator", 2.0),
        ([[2, 2], [2, 2]], chsh_winning_probability(), None, 0.75),
        ([[3, 3], [3, 3]], cglmp3(), None, 2.0),
        ([[2, 2, 2], [2, 2, 2]], I3322, "cg", 0.0),
    ],
    ids=["chsh-correlators", "chsh-game", "cglmp3", "i3322"],
)
def test_published_local_bounds(outcomes, table, form, local):
    scenario = Scenario(outcomes)
    assert scenario.local_bound(table, form=form) == local
    full = scenario.full_probability(table, form=form)
    assert brute_force_local(outcomes, full) == pytest.approx(local, abs=1e-12)


def test_local_bound_refuses_large_enumerations():
    scenario = Scenario([[2] * 13] * 3)  # 2**13 strategies per party, 2**26 enumerated
    table = np.zeros(scenario.cg_shape)
    assert 2**26 > LOCAL_BOUND_LIMIT
    with pytest.raises(ValueError, match="67108864 deterministic strategies"):
        scenario.local_bound(table)


def test_local_bound_single_party():
    scenario = Scenario([[3, 2]])
    table = np.zeros(scenario.cg_shape)
    table[1], table[2], table[3] = -1.0, 2.0, -0.5  # p(0|0), p(1|0), p(0|1)
    assert scenario.local_bound(table) == 2.0
    assert scenario.local_bound(table, return_strategy=True)[1] == ((1, 1),)


# -- observed statistics --------------------------------------------------------


@pytest.mark.parametrize("outcomes", SCENARIOS[:5], ids=ids)
def test_observed_behaviour_fixes_every_collins_gisin_moment(outcomes):
    scenario = Scenario(outcomes)
    strategy = QuantumStrategy(outcomes, 11)
    moments = strategy.moments(scenario)
    constraints = scenario.observed(strategy.behaviour(scenario))
    assert len(constraints) == int(np.prod(scenario.cg_shape)) - 1
    # Each constraint reads <monomial> == value; its value is the quantum moment.
    values = {str(m): v for m, v in moments.items()}
    for constraint in constraints:
        assert constraint.is_equality
        assert constraint.rhs == pytest.approx(values[str(constraint.lhs)], abs=1e-9)


def test_observed_refuses_signalling_and_unnormalised_behaviours():
    scenario = Scenario([[2, 2], [2, 2]])
    behaviour = np.full(scenario.fp_shape, 0.25)
    assert len(scenario.observed(behaviour)) == 8
    signalling = behaviour.copy()
    # Alice's marginal at x = 0 is (1, 0) when y = 0 and (1/2, 1/2) when y = 1.
    signalling[:, :, 0, 0] = [[0.5, 0.5], [0.0, 0.0]]
    signalling[:, :, 0, 1] = [[0.5, 0.0], [0.5, 0.0]]
    with pytest.raises(ValueError, match="signalling"):
        scenario.observed(signalling)
    unnormalised = behaviour * 1.1
    with pytest.raises(ValueError, match="sum to"):
        scenario.observed(unnormalised)


def test_observed_mapping_fixes_chosen_probabilities():
    scenario = Scenario([[2, 2], [2, 2]])
    constraints = scenario.observed({((0, 0), (0, 0)): 0.4, ((1, None), (1, None)): 0.5})
    assert [(str(c.lhs), c.rhs) for c in constraints] == [("A(0)B(0)", 0.4), ("I - A(1)", 0.5)]
