"""Evaluation of polynomials into Python objects, and their export."""

import pytest

from kalvorin.polynomials import (
    CommutativeMonomial,
    ComplexCoefficientsCommutativePolynomial,
    NonCommutativeMonomial,
    RealCoefficientsCommutativePolynomial,
    generate_commutative_variables,
    generate_noncommutative_variables,
)


class Recorder:
    """A value that records every `*` and `+` made with it."""

    log = None

    def __init__(self, name):
        self.name = name

    def __mul__(self, other):
        Recorder.log.append(f"{self.name}*{other!r}")
        return Recorder(f"({self.name}*{other!r})")

    def __add__(self, other):
        Recorder.log.append(f"{self.name}+{other.name}")
        return Recorder(f"({self.name}+{other.name})")


@pytest.fixture
def log():
    Recorder.log = []
    yield Recorder.log
    Recorder.log = None


def test_change_variables_multiplies_then_adds(log):
    x, y, z = generate_commutative_variables("x", 3)
    result = (2 * x + 3 * y + 4 * z).change_variables({x: Recorder("X"), y: Recorder("Y"), z: Recorder("Z")})
    assert log == ["X*2.0", "Y*3.0", "(X*2.0)+(Y*3.0)", "Z*4.0", "((X*2.0)+(Y*3.0))+(Z*4.0)"]
    assert result.name == "(((X*2.0)+(Y*3.0))+(Z*4.0))"


def test_change_variables_with_numbers():
    x, y = generate_commutative_variables("x", 2)
    assert (2 * x + 3 * y).change_variables({x: 10, y: 100}) == 320.0
    assert (2 * x + 3j * y).change_variables({x: 10, y: 100}) == complex(20, 300)


def test_single_term_returns_the_product_unchanged():
    (x,) = generate_commutative_variables("x", 1)
    marker = object()

    class Value:
        def __mul__(self, other):
            return marker

    assert (5 * x).change_variables({x: Value()}) is marker


def test_constant_term_needs_the_identity_of_its_index():
    (x,), one = generate_commutative_variables("x", 1, moment_matrix_id=2, return_identity=True)
    assert (x * 0 + (x**0) * 5).change_variables({one: 7}) == 35.0
    assert (5 * x**0).change_variables({one: 2}) == 10.0


def test_missing_monomials_report_the_first_and_still_evaluate_all(log):
    x, y, z = generate_commutative_variables("x", 3)
    with pytest.raises(ValueError, match=r"^Couldn't find monomial x_\(0\) in the provided mapping\.$"):
        (x + 2 * y + 3 * z).change_variables({y: Recorder("Y"), z: Recorder("Z")})
    assert log == ["Y*2.0", "Z*3.0"]


def test_a_raising_lookup_counts_as_missing():
    (a,) = generate_noncommutative_variables("A", 1)

    class Collides:
        def __hash__(self):
            return hash(a)

        def __eq__(self, other):
            raise RuntimeError("cannot compare")

    with pytest.raises(ValueError, match=r"^Couldn't find monomial A\(0\) in the provided mapping\.$"):
        (2 * a).change_variables({Collides(): 1})


def test_first_failure_wins_over_later_ones():
    x, y = generate_commutative_variables("x", 2)

    class Bad:
        def __mul__(self, other):
            raise ArithmeticError("first")

    with pytest.raises(ArithmeticError, match="first"):
        (x + y).change_variables({x: Bad()})


def test_addition_failure_is_raised():
    x, y = generate_commutative_variables("x", 2)

    class NoAdd:
        def __mul__(self, other):
            return self

    with pytest.raises(TypeError):
        (x + y).change_variables({x: NoAdd(), y: NoAdd()})


def test_zero_polynomial_and_argument_checks():
    (x,) = generate_commutative_variables("x", 1)
    with pytest.raises(ValueError, match=r"^Can't replace the Zero polynomial\.$"):
        (x - x).change_variables({})
    with pytest.raises(TypeError, match="mapping"):
        (x - x).change_variables([])
    with pytest.raises(TypeError):
        (x + 1).change_variables()

    class Mapping(dict):
        pass

    assert (x + 0).change_variables(Mapping({x: 4})) == 4.0


def test_as_dict_order_and_types():
    x, y = generate_commutative_variables("x", 2)
    d = (3 * y + x**2 + 1).as_dict()
    assert [str(m) for m in d] == ["1", "x_(0)^2", "x_(1)"]
    assert all(type(m) is CommutativeMonomial for m in d)
    assert list(d.values()) == [1.0, 1.0, 3.0]
    assert (x + 0j).as_dict() == {x: 1 + 0j} and type(list((x + 0j).as_dict().values())[0]) is complex
    assert (x - x).as_dict() == {}
    a, b = generate_noncommutative_variables("A", 2)
    assert all(type(m) is NonCommutativeMonomial for m in (a * b + b).as_dict())


def test_by_moment_matrix_id_splits_terms():
    (x,) = generate_commutative_variables("x", 1, moment_matrix_id=1)
    (y,) = generate_commutative_variables("y", 1)
    parts = (x + y).by_moment_matrix_id()
    assert list(parts) == [0, 1]
    assert [str(p) for p in parts.values()] == ["y_(0)", "x_(0)"]
    assert all(type(p) is RealCoefficientsCommutativePolynomial for p in parts.values())
    assert type((x + 1j * y).by_moment_matrix_id()[0]) is ComplexCoefficientsCommutativePolynomial
    assert (x - x).by_moment_matrix_id() == {}
