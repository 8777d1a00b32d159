"""User objects whose conversion hooks (__float__, __complex__, __index__)
raise: an ordinary failure means "not a number of that kind", anything that
says the program must stop propagates unchanged, and a failing hook runs
once per conversion."""

import pytest

from kalvorin.polynomials import generate_commutative_variables, generate_noncommutative_variables
from kalvorin.relaxations import get_relaxation


class Custom(BaseException):
    pass


# Everything that does not derive from Exception, plus the two Exceptions
# that report a broken interpreter state rather than a wrong type.
STOPPING = [KeyboardInterrupt, SystemExit, GeneratorExit, Custom, MemoryError, RecursionError]


def raising(hook, kind):
    def method(self, *args):
        raise kind("raised by the hook")

    return type(f"Raises{kind.__name__}In{hook}", (), {hook: method})()


@pytest.fixture
def a():
    (a,) = generate_noncommutative_variables("A", 1, hermitian=True)
    return a


# Each way a user object reaches a conversion: arithmetic on both sides,
# division, comparison (constraint building), exponents, and the objective
# of get_relaxation.
USES = {
    "add": lambda a, o: a + o,
    "reflected add": lambda a, o: o + a,
    "multiply": lambda a, o: a * o,
    "divide": lambda a, o: (a + 1) / o,
    "constraint": lambda a, o: a >= o,
    "objective": lambda a, o: get_relaxation([a], 1, o),
}


@pytest.mark.parametrize("kind", STOPPING)
@pytest.mark.parametrize("hook", ["__float__", "__complex__"])
@pytest.mark.parametrize("use", USES)
def test_a_stopping_exception_in_a_conversion_propagates(a, kind, hook, use):
    hostile = raising(hook, kind)
    with pytest.raises(kind) as caught:
        USES[use](a, hostile)
    assert str(caught.value) == "raised by the hook"


@pytest.mark.parametrize("kind", STOPPING)
def test_a_stopping_exception_in_an_exponent_propagates(a, kind):
    with pytest.raises(kind):
        (a + 1) ** raising("__index__", kind)


@pytest.mark.parametrize("kind", STOPPING)
def test_a_stopping_exception_in_a_mapping_lookup_propagates(kind):
    x, y = generate_commutative_variables("x", 2, real=True)
    r = get_relaxation([x, y], 1, x + y)

    class Key:
        def __hash__(self):
            return hash(x**1)

        def __eq__(self, other):
            raise kind("raised by the hook")

    with pytest.raises(kind):
        r.change_variables(r.objective, {Key(): 1.0})


# Ordinary failures keep their specified outcome: the object is not a
# number of that kind.
@pytest.mark.parametrize("kind", [ValueError, TypeError, RuntimeError, ArithmeticError])
@pytest.mark.parametrize(
    "use, error, text",
    [
        ("add", TypeError, "unsupported operand type"),
        ("constraint", TypeError, "Couldn't build a non-commutative Constraint"),
        ("objective", ValueError, "Couldn't convert objective to a supported Polynomial"),
    ],
)
def test_an_ordinary_exception_in_a_conversion_means_not_a_number(a, kind, use, error, text):
    with pytest.raises(error, match=text):
        USES[use](a, raising("__float__", kind))


class Nested:
    """A __float__ that converts another such object (through kalvorin
    arithmetic) before failing: with one call per conversion, depth d costs
    d + 1 calls; with two it cost 2^(d+1) - 2."""

    calls = 0

    def __init__(self, operator, depth):
        self.operator = operator
        self.depth = depth

    def __float__(self):
        Nested.calls += 1
        if self.depth:
            try:
                self.operator + Nested(self.operator, self.depth - 1)
            except TypeError:
                pass
        raise ValueError("not a number")


@pytest.mark.parametrize("use", ["add", "reflected add", "divide", "constraint"])
def test_a_failing_float_is_called_once_per_conversion(a, use):
    Nested.calls = 0
    with pytest.raises(TypeError):
        USES[use](a, Nested(a, 12))
    # The outer conversion (a constraint converts its operand once) plus one
    # per nested level.
    assert Nested.calls == 13


def test_a_recursion_error_from_deep_recursion_propagates(a):
    class Deep:
        def __float__(self):
            return float(Deep())

    with pytest.raises(RecursionError):
        a + Deep()


def test_conversions_that_change_their_container_cannot_pull_it_away():
    # A conversion runs user code; one that empties the list being read, or
    # deletes the rule being converted, must leave the walk on what it holds.
    from kalvorin.problems import build_relaxation

    A = generate_noncommutative_variables("A", 2)
    matrix = get_relaxation(A, 1, A[0] * A[0].adjoint()).moment_matrices[0]

    class Clearing:
        def __init__(self, owner):
            self.owner = owner

        def __float__(self):
            self.owner.clear()
            return 1.0

    monomials = [A[0]]
    monomials += [Clearing(monomials), A[1]]
    assert len(matrix.key_indices(monomials)) == 3

    rules = {}

    class Deleting:
        def __float__(self):
            rules.clear()
            raise TypeError("not a number")

        def __complex__(self):
            return 1j

    rules[A[0] * A[1]] = Deleting()
    with pytest.raises(BaseException, match="changed size"):
        build_relaxation(A, 1, A[0] * A[0].adjoint(), substitutions=rules)
