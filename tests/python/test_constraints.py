"""Comparisons build constraints; equality constraints have a truth value."""

import pytest

from kalvorin.polynomials import (
    RealCoefficientsCommutativePolynomial,
    generate_commutative_variables,
    generate_noncommutative_variables,
)
from kalvorin.relaxations import (
    ComplexCoefficientsCommutativeConstraint,
    ComplexCoefficientsNonCommutativeConstraint,
    RealCoefficientsCommutativeConstraint,
    RealCoefficientsNonCommutativeConstraint,
)


@pytest.fixture
def x():
    return generate_commutative_variables("x", 1)[0]


@pytest.fixture
def a():
    return generate_noncommutative_variables("A", 1)[0]


def receivers(x, a):
    return {
        "commutative operator": x,
        "commutative monomial": x * x,
        "commutative real polynomial": x + 1,
        "commutative complex polynomial": x + 1j,
        "operator": a,
        "monomial": a * a,
        "real polynomial": a + 1,
        "complex polynomial": a + 1j,
    }


@pytest.mark.parametrize(
    "name",
    ["commutative operator", "commutative monomial", "commutative real polynomial", "commutative complex polynomial",
     "operator", "monomial", "real polynomial", "complex polynomial"],
)
@pytest.mark.parametrize(
    "other, complex_other",
    [(0, False), (1.5, False), (True, False), (1j, True), (complex(1, 0), True)],
)
def test_constraint_class_follows_both_operands(x, a, name, other, complex_other):
    receiver = receivers(x, a)[name]
    commutative = name.startswith("commutative")
    complex_ = complex_other or name.endswith("complex polynomial")
    expected = {
        (True, False): RealCoefficientsCommutativeConstraint,
        (True, True): ComplexCoefficientsCommutativeConstraint,
        (False, False): RealCoefficientsNonCommutativeConstraint,
        (False, True): ComplexCoefficientsNonCommutativeConstraint,
    }[(commutative, complex_)]
    for built in (receiver == other, receiver >= other, receiver <= other, other <= receiver, other == receiver):
        assert type(built) is expected


def test_sides_and_kinds(x):
    ge, eq, le = x >= 0, x == 0, x <= 0
    assert type(ge.lhs) is RealCoefficientsCommutativePolynomial and str(ge.lhs) == "x_(0)"
    assert ge.rhs == 0.0 and type(ge.rhs) is float
    assert (ge.is_inequality, eq.is_inequality, le.is_inequality) == (True, False, True)
    assert (ge.is_equality, eq.is_equality, le.is_equality) == (False, True, False)
    assert le.lhs == 0.0 and str(le.rhs) == "x_(0)"
    assert type((x == 1j).rhs) is complex
    assert type((x == complex(1, 0)).lhs).__name__ == "ComplexCoefficientsCommutativePolynomial"


def test_reflected_comparisons_swap_sides(x):
    c = 0.5 <= x
    assert str(c) == "Constraint(x_(0) >= 0.5)"
    assert str(x <= 0.5) == "Constraint(0.5 >= x_(0))"
    assert str(2 == x) == "Constraint(x_(0) == 2)"


@pytest.mark.parametrize(
    "build, text",
    [
        (lambda x: x >= 0, "Constraint(x_(0) >= 0)"),
        (lambda x: x + 1 == 0.25, "Constraint(1 + x_(0) == 0.25)"),
        (lambda x: x == 1 - 2j, "Constraint(x_(0) == 1-2i)"),
        (lambda x: x == 3 + 0j, "Constraint(x_(0) == 3+0i)"),
        (lambda x: x >= -0.0, "Constraint(x_(0) >= -0)"),
        (lambda x: x * x >= x, "Constraint(x_(0)^2 >= x_(0))"),
    ],
)
def test_constraint_text(x, build, text):
    c = build(x)
    assert str(c) == text
    assert repr(c) == text


@pytest.mark.parametrize("other", [None, "a", [1], object()])
def test_unsupported_operands_raise_the_build_error(x, a, other):
    with pytest.raises(TypeError, match=r"^Couldn't build a commutative Constraint from the provided operands\. "
                                        r"Both sides must be coercible to a commutative polynomial or scalar\.$"):
        x == other
    with pytest.raises(TypeError, match="^Couldn't build a non-commutative Constraint"):
        a >= other
    with pytest.raises(TypeError):
        x != other


def test_the_other_commutativity_is_refused_by_the_receiver(x, a):
    with pytest.raises(TypeError, match="Couldn't build a non-commutative Constraint"):
        a == x
    with pytest.raises(TypeError, match="Couldn't build a commutative Constraint"):
        x + 1 <= a


def test_strict_comparisons_are_unsupported(x):
    with pytest.raises(TypeError):
        x < 1
    with pytest.raises(TypeError):
        x > 1


def test_constraints_are_immutable_and_compare_by_identity(x):
    c = x >= 0
    with pytest.raises(AttributeError):
        c.lhs = 1
    d = x >= 0
    assert c != d or c is d
    assert hash(c) == hash(c)


def test_equality_truth_value_tells_equal_values_apart():
    (x,), (y,) = generate_commutative_variables("x", 1), generate_commutative_variables("y", 1)
    assert bool(x == x) and bool(x * 1 == x) and bool(x + 0 == x)
    assert not bool(x == y)
    assert x != y and not (x != x)
    assert not bool(x == 2 * x)
    assert bool((x + 1) == (1 + x)) and not bool(x + 1 == x + 2)
    # Inequalities stay true, whatever the sides.
    assert bool(x >= y) and bool(x <= y)


def test_constant_polynomials_equal_their_scalar():
    (x,) = generate_commutative_variables("x", 1)
    assert bool(x - x == 0)
    assert bool(x**0 == 1) and not bool(x**0 == 2)
    assert not bool(x == 0)


def test_hash_colliding_monomials_stay_distinct_keys():
    (a,), (l,) = generate_noncommutative_variables("A", 1), generate_noncommutative_variables("\u0141", 1)
    assert hash(a) == hash(l)
    d = {a: 1, l: 2}
    assert len(d) == 2 and d[a] == 1 and d[l] == 2
    assert len({a, l, a**1}) == 2
    assert a not in [l] and a in [l, a]
    assert (a + l).as_dict() == {a: 1.0, l: 1.0}
    assert len((a + l).as_dict()) == 2
    assert (2 * a + 3 * l).change_variables({a: 10, l: 100}) == 320.0
    assert (2 * a + 3 * l).change_variables({l: 100, a: 10}) == 320.0


def test_commutative_variable_and_real_twin_collide_but_differ():
    (x,) = generate_commutative_variables("x", 1)
    (r,) = generate_commutative_variables("x", 1, real=True)
    assert hash(x) == hash(r) and x != r
    assert len({x: 1, r: 2}) == 2
