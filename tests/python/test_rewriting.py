"""Substitution rewriting as seen through a relaxation's `rewrite`, and the
RewritingStrategy class."""

import time

import pytest

from kalvorin.polynomials import RewritingStrategy, generate_commutative_variables, generate_noncommutative_variables
from kalvorin.relaxations import get_relaxation

NONE = getattr(RewritingStrategy, "None")


def test_strategy_values():
    assert repr(NONE) == str(NONE) == "RewritingStrategy.None"
    assert repr(RewritingStrategy.Greedy) == "RewritingStrategy.Greedy"
    assert int(NONE) == 0 and int(RewritingStrategy.Greedy) == 1
    assert RewritingStrategy.Greedy is not RewritingStrategy.Greedy
    assert type(RewritingStrategy.Greedy) is RewritingStrategy
    assert RewritingStrategy.__module__ == "kalvorin.polynomials"
    with pytest.raises(TypeError):
        RewritingStrategy()


def relaxation(variables, substitutions, strategy=None, level=1):
    kwargs = {} if strategy is None else {"substitution_strategy": strategy}
    # A zero objective is hermitian whatever the rules do to adjoints.
    return get_relaxation(variables, level, variables[0] * 0, substitutions=substitutions, **kwargs)


def test_rules_that_shrink_most_come_first():
    a, b, c, d = generate_noncommutative_variables("A", 4)
    r = relaxation([a, b, c, d], {b: d, a * b: c})
    assert str(r.rewrite(a * b)) == str(c**1)
    assert str(r.rewrite(b * a)) == str(d * a)


def test_squares_to_identity():
    (a,) = generate_noncommutative_variables("A", 1)
    r = relaxation([a], {a * a: 1})
    assert str(r.rewrite(a**3)) == "A(0)"
    assert str(r.rewrite(a**4)) == "I_0"


def test_projectors_merge_at_the_joints():
    a, p = generate_noncommutative_variables("A", 1)[0], generate_noncommutative_variables("P", 1, projector=True)[0]
    r = relaxation([a, p], {a: p})
    assert str(r.rewrite(p * a)) == "P(0)"
    assert str(r.rewrite(a * p * a)) == "P(0)"


def test_commutative_rules():
    x, y = generate_commutative_variables("x", 2)
    r = relaxation([x, y], {x**2: y})
    assert str(r.rewrite(x**5)) == "x_(0)x_(1)^2"
    assert str(r.rewrite(2 * x**2 + 3 * y)) == "5 * x_(1)"
    assert str(r.rewrite(x**2 - y)) == "0"
    r = relaxation([x, y], {x * y: 1})
    assert str(r.rewrite(x**2 * y**3)) == "x_(1)"


def test_commutative_rule_between_two_indices_fails_every_greedy_rewrite():
    (x,) = generate_commutative_variables("x", 1)
    (z,) = generate_commutative_variables("z", 1, moment_matrix_id=1)
    with pytest.raises(ValueError) as caught:
        relaxation([x, z], {x: z})
    assert str(caught.value) == (
        "Cannot substitute monomial x_(0) with moment matrix index 0 to monomial z_(0) with moment matrix index 1."
    )
    r = relaxation([x, z], {x: z}, strategy=NONE)
    assert str(r.rewrite(x)) == "x_(0)"


def test_strategy_none_leaves_everything():
    (a,) = generate_noncommutative_variables("A", 1)
    r = relaxation([a], {a * a: 1}, strategy=NONE)
    assert str(r.rewrite(a * a)) == "A(0)A(0)"
    assert str(r.rewrite(a * a + 1)) == "I + A(0)A(0)"


def test_noncommutative_rule_onto_another_party_fails_with_the_product_message():
    (a,) = generate_noncommutative_variables("A", 1)
    (b,) = generate_noncommutative_variables("B", 1, moment_matrix_id=1)
    with pytest.raises(ValueError, match="different parties|different moment matrix indices"):
        relaxation([a, b], {a * a: b}, level=2)


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda a: {a: a * a}, id="growing"),
        pytest.param(lambda a: {1: a}, id="identity left side"),
        pytest.param(lambda a: {a * a: a * a * a}, id="growing square"),
    ],
)
def test_non_terminating_rules_stop_quickly_with_value_error(make):
    (a,) = generate_noncommutative_variables("A", 1, hermitian=True)
    start = time.perf_counter()
    with pytest.raises(ValueError):
        relaxation([a], make(a), level=2)
    assert time.perf_counter() - start < 30


def test_commutative_runaway_is_stopped():
    (x,) = generate_commutative_variables("x", 1, real=True)
    with pytest.raises(ValueError):
        relaxation([x], {x: x**2})
