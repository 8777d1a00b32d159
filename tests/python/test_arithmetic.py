"""The arithmetic protocol: which operation each Python expression reaches,
the class of its result, and the failures it raises."""

import math
import operator

import pytest

from kalvorin.polynomials import (
    CommutativeMonomial,
    ComplexCoefficientsCommutativePolynomial,
    ComplexCoefficientsNonCommutativePolynomial,
    NonCommutativeMonomial,
    RealCoefficientsCommutativePolynomial,
    RealCoefficientsNonCommutativePolynomial,
    generate_commutative_variables,
    generate_noncommutative_variables,
)

KINDS = {
    "commutative": (generate_commutative_variables, CommutativeMonomial,
                    RealCoefficientsCommutativePolynomial, ComplexCoefficientsCommutativePolynomial),
    "noncommutative": (generate_noncommutative_variables, NonCommutativeMonomial,
                       RealCoefficientsNonCommutativePolynomial, ComplexCoefficientsNonCommutativePolynomial),
}


def operands(kind):
    generate, *_ = KINDS[kind]
    a, b = generate("a", 2)
    return {
        "O": a,
        "M": a * b,
        "R": a + b,
        "C": a + 1j * b,
        "r": 2.0,
        "z": 2j,
    }


def expected_class(kind, symbol, left, right):
    _, monomial, real, complex_ = KINDS[kind]
    if symbol == "*" and left in "OM" and right in "OM":
        return monomial
    return complex_ if "C" in (left, right) or "z" in (left, right) else real


PAIRS = [
    (kind, symbol, left, right)
    for kind in KINDS
    for symbol in "+-*"
    for left in "OMRCrz"
    for right in "OMRCrz"
    if not (left in "rz" and right in "rz")
]
OPERATORS = {"+": operator.add, "-": operator.sub, "*": operator.mul}


@pytest.mark.parametrize("kind, symbol, left, right", PAIRS)
def test_result_class_of_every_operand_pairing(kind, symbol, left, right):
    values = operands(kind)
    result = OPERATORS[symbol](values[left], values[right])
    assert type(result) is expected_class(kind, symbol, left, right)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("left", "OMRC")
def test_division_takes_only_scalars(kind, left):
    values = operands(kind)
    _, _, real, complex_ = KINDS[kind]
    assert type(values[left] / 2) is (complex_ if left == "C" else real)
    assert type(values[left] / 2j) is complex_
    for other in "OMRC":
        with pytest.raises(TypeError):
            values[left] / values[other]
    with pytest.raises(TypeError):
        2 / values[left]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("left", "OMRC")
def test_negation_classes(kind, left):
    values = operands(kind)
    _, _, real, complex_ = KINDS[kind]
    assert type(-values[left]) is (complex_ if left == "C" else real)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize(
    "exponent, third",
    [(-1, None), (256, None), (2.0, None), ("2", None), (2, 5)],
)
@pytest.mark.parametrize("base", "OMRC")
def test_power_arguments(kind, exponent, third, base):
    value = operands(kind)[base]
    with pytest.raises(TypeError):
        pow(value, exponent, third)
    with pytest.raises(TypeError):
        2 ** value


@pytest.mark.parametrize("kind", KINDS)
def test_power_accepts_index_objects_and_none_modulus(kind):
    class Two:
        def __index__(self):
            return 2

    a = operands(kind)["O"]
    assert str(pow(a, 2, None)) == str(a**2) == str(a ** Two())
    assert len(a**0) == 0 and (a**0).moment_matrix_id == a.moment_matrix_id


def test_commutative_examples():
    x, y = generate_commutative_variables("x", 2)
    assert str(x + y) == "x_(0) + x_(1)"
    assert str(x * y) == str(y * x) == "x_(0)x_(1)"
    assert str(x**2) == "x_(0)^2"
    assert str(2 * x) == str(x * 2) == "2 * x_(0)"
    assert str(0 * x) == str(x * 0) == "0"
    assert str(1 - x) == "1 - x_(0)"
    assert str(x - 1) == "-1 + x_(0)"
    assert type(1j - x) is ComplexCoefficientsCommutativePolynomial
    assert type(x + 0j) is ComplexCoefficientsCommutativePolynomial
    assert str(-x) == "-x_(0)"
    assert (-x).as_dict() == {x: -1.0}
    assert str((x + 1) ** 2) == "1 + 2 * x_(0) + x_(0)^2"
    assert str((x + y) * (x - y)) == "x_(0)^2 - x_(1)^2"


def test_division_multiplies_by_the_reciprocal():
    (x,) = generate_commutative_variables("x", 1)
    assert (x / 2).as_dict() == {x: 0.5}
    assert list((3 * x / 3).as_dict().values()) == [3.0 * (1.0 / 3.0)]
    (infinite,) = (x / 0).as_dict().values()
    assert infinite == math.inf
    assert str(x / math.inf) == "0"
    (nan,) = (x / 0j).as_dict().values()
    assert math.isnan(nan.real) and math.isnan(nan.imag)
    (value,) = (x / (1 + 1j)).as_dict().values()
    assert value == complex(0.5, -0.5)


def test_noncommutative_examples():
    a, b = generate_noncommutative_variables("A", 2)
    assert str(a * b) != str(b * a)
    assert str(a * (b + 1)) == "A(0) + A(0)A(1)"
    assert str((a + b) ** 2) == "A(0)A(0) + A(0)A(1) + A(1)A(0) + A(1)A(1)"
    (p,) = generate_noncommutative_variables("P", 1, projector=True)
    assert str(p * p) == str(p**5) == "P(0)"
    assert str((1 + p) ** 2) == "I + 3 * P(0)"
    assert str((1 + p) * p) == "2 * P(0)"


def test_parties_do_not_multiply():
    (a,) = generate_noncommutative_variables("A", 1)
    (b,) = generate_noncommutative_variables("B", 1, moment_matrix_id=1)
    with pytest.raises(ValueError, match=r"^Cannot multiply operators from different parties: 0 and 1$"):
        a * b
    assert type(a + b) is RealCoefficientsNonCommutativePolynomial
    with pytest.raises(ValueError) as caught:
        (a + b) + 1
    assert str(caught.value) == (
        "Adding a scalar to a polynomial with monomials having different moment matrix indices is ambiguous. "
        "\n                Use the dedicated identity operator instead."
    )
    assert str((a + b) * 2) == "2 * A(0) + 2 * B(0)"


def test_commutative_index_messages_name_both_operands():
    (x,) = generate_commutative_variables("x", 1)
    (y,) = generate_commutative_variables("y", 1, moment_matrix_id=1)
    (z,) = generate_commutative_variables("z", 1)
    with pytest.raises(ValueError) as caught:
        x * y
    assert str(caught.value) == (
        "Cannot multiply operator x_(0) with moment matrix index 0 with monomial y_(0) with moment matrix index 1."
    )
    with pytest.raises(ValueError) as caught:
        (x + y) * z
    assert str(caught.value) == (
        "Cannot multiply a polynomial with monomials having different moment matrix indices with an operator."
    )
    with pytest.raises(ValueError) as caught:
        z * (x + y)
    assert str(caught.value) == (
        "Cannot multiply operator z_(0) with moment matrix index 0 with monomial y_(0) with moment matrix index 1."
    )
    with pytest.raises(ValueError) as caught:
        (x + 1) * (y + 1)
    assert str(caught.value) == (
        "Can't multiply polynomial 1 + x_(0) with monomials having moment matrix index 0 with polynomial "
        "1 + y_(0) with \n                    monomials having moment matrix index 1"
    )


@pytest.mark.parametrize(
    "expression",
    [
        lambda x: x**200 * x**100,
        lambda x: (x**2) ** 200,
        lambda x: (x**128) * (x**128),
        lambda x: (x + 1) ** 200 * (x + 1) ** 100,
    ],
)
def test_commutative_exponents_past_255_are_refused(expression):
    (x,) = generate_commutative_variables("x", 1)
    with pytest.raises(ValueError, match="255"):
        expression(x)


def test_exponent_255_still_fits():
    (x,) = generate_commutative_variables("x", 1)
    assert str(x**200 * x**55) == "x_(0)^255"
    assert len(x**255) == 255


@pytest.mark.parametrize(
    "left, right",
    [
        (lambda: generate_commutative_variables("x", 1)[0], lambda: generate_noncommutative_variables("A", 1)[0]),
        (lambda: generate_noncommutative_variables("A", 1)[0] + 1, lambda: generate_commutative_variables("x", 1)[0]),
    ],
)
@pytest.mark.parametrize("symbol", "+-*")
def test_the_two_kinds_do_not_mix(left, right, symbol):
    with pytest.raises(TypeError):
        OPERATORS[symbol](left(), right())


def test_operands_are_never_modified():
    x, y = generate_commutative_variables("x", 2)
    p = x + y
    before = str(p)
    p + 1
    p * 3
    -p
    p**2
    p += x
    assert str(p) == "2 * x_(0) + x_(1)"
    assert before == "x_(0) + x_(1)"
