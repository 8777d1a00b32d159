"""build_relaxation: general substitution rules and intermediate levels."""

import itertools
import random

import pytest

from kalvorin.polynomials import generate_commutative_variables, generate_noncommutative_variables
from kalvorin.problems import build_relaxation
from kalvorin.relaxations import get_relaxation

np = pytest.importorskip("numpy")


def snapshot(relaxation):
    """Every getter of a relaxation as plain, comparable Python data (texts
    for algebra objects, exact float and complex values for coefficients)."""

    def matrix(m):
        return (m.size, [(str(k), own, adj) for k, (own, adj) in m.as_row_col_data_format().items()])

    def pairs(items):
        return [(str(p), v) for p, v in items]

    return {
        "class": type(relaxation).__name__,
        "objective": str(relaxation.objective),
        "equalities": {k: [str(p) for p in v] for k, v in relaxation.equalities.items()},
        "inequalities": {k: [str(p) for p in v] for k, v in relaxation.inequalities.items()},
        "generating_sets": {k: [str(m) for m in v] for k, v in relaxation.generating_sets.items()},
        "moment_matrices": {k: matrix(m) for k, m in relaxation.moment_matrices.items()},
        "localising_eq": {k: [matrix(m) for m in v] for k, v in relaxation.localising_moment_matrices_equalities.items()},
        "localising_ineq": {
            k: [matrix(m) for m in v] for k, v in relaxation.localising_moment_matrices_inequalities.items()
        },
        "moment_equalities": pairs(relaxation.moment_equalities),
        "moment_inequalities": pairs(relaxation.moment_inequalities),
    }


def random_plain_problem(seed):
    rng = random.Random(seed)
    hermitian = rng.random() < 0.5
    A = generate_noncommutative_variables("A", 2, hermitian=hermitian)
    B = generate_noncommutative_variables("B", 2, hermitian=True, projector=rng.random() < 0.5)
    pool = list(A) + list(B) + ([] if hermitian else [a.adjoint() for a in A])
    words = [x * y for x, y in itertools.product(pool, repeat=2)] + [x * y * z for x, y, z in itertools.product(pool, repeat=3)]
    substitutions = {}
    for _ in range(rng.randrange(0, 6)):
        lhs = rng.choice(words)
        # Right sides shorter than the left side keep the rewriting finite.
        shorter = [1] + pool + [w for w in words if len(str(w)) < len(str(lhs))]
        substitutions[lhs] = rng.choice(shorter)
    for a in A:
        for b in B:
            substitutions[b * a] = a * b
    objective = A[0] * B[0] + B[0] * A[0] + (A[1] + A[1].adjoint())
    constraints = [B[1] * B[1] >= 0.5] if rng.random() < 0.5 else []
    moments = [A[0] * B[1] + B[1] * A[0] >= -1]
    return dict(
        variables=list(A) + list(B),
        level=rng.choice([1, 2]),
        objective=objective,
        substitutions=substitutions,
        operator_constraints=constraints,
        moment_constraints=moments,
    )


@pytest.mark.parametrize("seed", range(12))
def test_plain_rules_give_bit_identical_relaxations_through_both_entry_points(seed):
    problem = random_plain_problem(seed)
    try:
        expected = get_relaxation(**problem)
    except ValueError as exc:
        with pytest.raises(ValueError) as raised:
            build_relaxation(**problem)
        assert str(raised.value) == str(exc)
        return
    assert snapshot(build_relaxation(**problem)) == snapshot(expected)


def test_plain_rules_written_as_polynomials_count_as_plain(ops):
    A0, A1 = ops
    rules = {A0 * A1: A1 * A0, A0 * A0: 1}
    as_polynomials = {A0 * A1: 1.0 * (A1 * A0), A0 * A0: 1.0 + 0 * A1}
    objective = A0 + A0.adjoint() + A1 * A0 + A0.adjoint() * A1.adjoint()
    expected = snapshot(get_relaxation([A0, A1], 2, objective, substitutions=rules))
    assert snapshot(build_relaxation([A0, A1], 2, objective, substitutions=as_polynomials)) == expected


def test_integer_level_as_string_builds_the_same_relaxation(ops):
    A0, A1 = ops
    B = generate_noncommutative_variables("B", 1, hermitian=True)
    objective = A0 * B[0] + B[0] * A0.adjoint()
    for level in (1, 2):
        expected = snapshot(get_relaxation([A0, A1, B[0]], level, objective))
        assert snapshot(build_relaxation([A0, A1, B[0]], str(level), objective)) == expected


# ---------------------------------------------------------------------------
# Rewriting with general rules


def projectors(label, count):
    return generate_noncommutative_variables(label, count, hermitian=True, projector=True)


@pytest.mark.parametrize(
    "rules, word, expected",
    [
        ("orthogonal", lambda P: P[0] * P[1], "0"),
        ("orthogonal", lambda P: P[2] * P[0] * P[1], "0"),
        ("orthogonal", lambda P: P[0] * P[2], "P(0)P(2)"),
        ("sign", lambda P: P[1] * P[0], "-P(0)P(1)"),
        ("sign", lambda P: P[1] * P[0] * P[1], "-P(0)P(1)P(1)"),
        ("phase", lambda P: P[0] * P[1] * P[2], "1i * P(2)P(2)"),
        ("polynomial", lambda P: P[1] * P[0], "I - P(0)"),
    ],
)
def test_relaxation_rewrite_under_general_rules(rules, word, expected):
    P = generate_noncommutative_variables("P", 3, hermitian=True)
    table = {
        "orthogonal": {P[0] * P[1]: 0},
        "sign": {P[1] * P[0]: -P[0] * P[1]},
        "phase": {P[0] * P[1]: 1j * P[2]},
        "polynomial": {P[1] * P[0]: 1 - P[0]},
    }[rules]
    relaxation = build_relaxation(list(P), 1, P[0] + P[1], substitutions=table)
    assert str(relaxation.rewrite(word(P))) == expected


def test_complex_rule_makes_the_relaxation_complex():
    X, Y, Z = generate_noncommutative_variables("S", 3, hermitian=True)
    real = build_relaxation([X, Y, Z], 1, X + Z, substitutions={Z * X: -X * Z})
    complex_ = build_relaxation([X, Y, Z], 1, X + Z, substitutions={X * Y: 1j * Z})
    assert type(real).__name__ == "RealValuedNonCommutativeSdpRelaxation"
    assert type(complex_).__name__ == "ComplexValuedNonCommutativeSdpRelaxation"
    with pytest.raises(ValueError, match="complex coefficient"):
        build_relaxation([X, Y, Z], 1, X + Z, substitutions={X * Y: 1j * Z}, assume_real=True)


@pytest.mark.parametrize(
    "rules, message",
    [
        (lambda A: {A[0]: A[0] + A[1], A[1]: A[0] + A[1]}, "did not terminate"),
        (lambda A: {1: A[0] - A[1]}, "identity monomial"),
        (lambda A: {A[0] * A[1]: "x"}, "right side of substitution at index 0"),
    ],
)
def test_general_rule_failures(rules, message):
    A = generate_noncommutative_variables("A", 2, hermitian=True)
    with pytest.raises(ValueError, match=message):
        build_relaxation(list(A), 2, A[0] + A[1], substitutions=rules(A))


def test_zero_entries_are_absent_and_rules_act_on_the_moment_matrix():
    P = projectors("P", 2)
    relaxation = build_relaxation(list(P), 1, P[0], substitutions={P[0] * P[1]: 0, P[1] * P[0]: 0})
    matrix = relaxation.moment_matrices[0]
    assert [str(m) for m in relaxation.generating_sets[0]] == ["I_0", "P(0)", "P(1)"]
    positions = {(r, c) for own, _ in matrix.as_row_col_data_format().values() for r, c in zip(own[0], own[1])}
    # Entries (1, 2) and (2, 1) are <P0 P1> = 0: no monomial stands there.
    assert positions == {(r, c) for r in range(3) for c in range(3)} - {(1, 2), (2, 1)}


# ---------------------------------------------------------------------------
# Levels


def test_levels_string_and_list_generating_sets():
    A = projectors("A", 2)
    B = projectors("B", 2)
    rules = {b * a: a * b for a in A for b in B}
    objective = A[0] * B[0] + B[0] * A[0]
    r = build_relaxation(list(A) + list(B), "1+AB", objective, substitutions=rules)
    assert [str(m) for m in r.generating_sets[0]] == [
        "I_0", "A(0)", "B(0)", "A(1)", "B(1)", "A(0)B(0)", "A(0)B(1)", "A(1)B(0)", "A(1)B(1)",
    ]
    # Explicit list: identity always first, then the given order, rewritten
    # and without duplicates.
    r = build_relaxation(list(A) + list(B), [B[1], B[0] * A[1], A[1] * B[0], 1], objective, substitutions=rules)
    assert [str(m) for m in r.generating_sets[0]] == ["I_0", "B(1)", "A(1)B(0)"]


@pytest.mark.parametrize(
    "level, error, message",
    [
        ("1+CD", ValueError, "no variable has that label"),
        ("1+", ValueError, "not a sum of parts"),
        ("1+A1", ValueError, "neither a number"),
        (True, TypeError, "not bool"),
        (256, ValueError, "between 0 and 255"),
        (2.0, TypeError, "not float"),
    ],
)
def test_level_errors(level, error, message):
    A = projectors("A", 2)
    with pytest.raises(error, match=message):
        build_relaxation(list(A), level, A[0])


def test_localising_matrices_of_intermediate_levels_use_the_complete_level():
    A = projectors("A", 2)
    B = projectors("B", 2)
    rules = {b * a: a * b for a in A for b in B}
    variables = list(A) + list(B)
    constraint = A[0] + B[0] - A[0] * B[0] >= 0
    intermediate = build_relaxation(variables, "1+AB", A[0] * B[0], substitutions=rules,
                                    operator_constraints=[constraint])
    level_one = get_relaxation(variables, 1, A[0] * B[0], substitutions=rules, operator_constraints=[constraint])
    assert snapshot(intermediate)["localising_ineq"] == snapshot(level_one)["localising_ineq"]
    with pytest.raises(ValueError, match="exceeds twice the largest complete level 1"):
        build_relaxation(variables, "1+AB", A[0], substitutions=rules,
                         operator_constraints=[A[0] * B[0] * A[1] >= 0])
