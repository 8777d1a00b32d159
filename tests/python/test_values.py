"""How Python numbers become the algebra's scalars, and how numbers print."""

import decimal
import math
import random

import pytest

from kalvorin.polynomials import (
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsCommutativePolynomial,
    generate_commutative_variables,
)


class OnlyIndex:
    def __index__(self):
        return 3


class OnlyFloat:
    def __float__(self):
        return 2.5


class OnlyComplex:
    def __complex__(self):
        return complex(1, 2)


class FloatAndComplex:
    def __float__(self):
        return 4.0

    def __complex__(self):
        return complex(9, 9)


class BrokenFloat:
    def __float__(self):
        raise RuntimeError("no")


@pytest.fixture
def x():
    return generate_commutative_variables("x", 1)[0]


@pytest.mark.parametrize(
    "scalar, cls, constant",
    [
        (2, RealCoefficientsCommutativePolynomial, 2.0),
        (2.0, RealCoefficientsCommutativePolynomial, 2.0),
        (True, RealCoefficientsCommutativePolynomial, 1.0),
        (OnlyIndex(), RealCoefficientsCommutativePolynomial, 3.0),
        (OnlyFloat(), RealCoefficientsCommutativePolynomial, 2.5),
        (FloatAndComplex(), RealCoefficientsCommutativePolynomial, 4.0),
        (2j, ComplexCoefficientsCommutativePolynomial, 2j),
        (complex(2, 0), ComplexCoefficientsCommutativePolynomial, complex(2, 0)),
        (OnlyComplex(), ComplexCoefficientsCommutativePolynomial, complex(1, 2)),
    ],
)
def test_scalars_are_tried_real_first_then_complex(x, scalar, cls, constant):
    total = x + scalar
    assert type(total) is cls
    (identity, value), (monomial, one) = total.as_dict().items()
    assert value == constant and type(value) is type(constant)
    assert str(monomial) == "x_(0)"


@pytest.mark.parametrize("operand", ["2", None, [1], BrokenFloat(), object()])
def test_non_numbers_are_not_scalars(x, operand):
    with pytest.raises(TypeError):
        x + operand


@pytest.mark.parametrize(
    "value, text",
    [
        (1.0, "1"),
        (2.5, "2.5"),
        (0.1, "0.1"),
        (1e-10, "0.0000000001"),
        (1e20, "1" + "0" * 20),
        (1e-5, "0.00001"),
        (100.0, "100"),
        (1.5, "1.5"),
        (-3.25, "-3.25"),
        (1 / 3, "0.3333333333333333"),
        (float("nan"), "NaN"),
        (float("inf"), "inf"),
        # Large doubles: the shortest digits padded with zeros, not the exact
        # binary value (1e23 is 99999999999999991611392 exactly).
        (1e23, "1" + "0" * 23),
        (-1e23, "-1" + "0" * 23),
        (1.7976931348623157e308, "17976931348623157" + "0" * 292),
        (2.0**60, "1152921504606847000"),
        (1.2345678901234567e16, "12345678901234568"),
        (1.5e300, "15" + "0" * 299),
        (5e-324, "0." + "0" * 323 + "5"),
        (2.2250738585072014e-308, "0." + "0" * 307 + "22250738585072014"),
        (-1.25e-7, "-0.000000125"),
    ],
)
def test_number_text_is_shortest_round_trip_without_exponent(x, value, text):
    assert str(value * x) == (text + " * x_(0)" if text != "1" else "x_(0)")


def test_negative_infinity_prints_with_its_sign(x):
    assert str(x * float("-inf")) == "-inf * x_(0)"
    assert str((x + 1) * -0.0) == "0"  # a zero factor gives the zero polynomial


@pytest.mark.parametrize(
    "z, text",
    [
        (complex(1, 2), "(1+2i) * x_(0)"),
        (complex(-1.5, -0.5), "(-1.5-0.5i) * x_(0)"),
        (complex(1, -2), "(1-2i) * x_(0)"),
        (complex(0, 1), "1i * x_(0)"),
        (complex(3, 0), "3 * x_(0)"),
    ],
)
def test_complex_coefficients_print_in_complex_text(x, z, text):
    assert str(z * x) == text


def _fixed_from_repr(value):
    """Python's repr gives the shortest round-trip digits (an independent
    implementation of them); lay those digits out without exponent."""
    _, digit_tuple, exponent = decimal.Decimal(repr(abs(value))).as_tuple()
    digits = "".join(map(str, digit_tuple))
    stripped = digits.rstrip("0") or "0"
    exponent += len(digits) - len(stripped)
    if exponent >= 0:
        body = stripped + "0" * exponent
    elif len(stripped) + exponent <= 0:
        body = "0." + "0" * -(len(stripped) + exponent) + stripped
    else:
        body = stripped[:exponent] + "." + stripped[exponent:]
    return ("-" if value < 0 else "") + body


def test_number_text_agrees_with_the_shortest_repr_at_every_magnitude(x):
    rng = random.Random(12)
    values = [rng.uniform(1, 10) * 10.0**e * rng.choice((1, -1)) for e in range(-320, 308) for _ in range(2)]
    values += [float(rng.getrandbits(60)) for _ in range(200)] + [rng.random() for _ in range(200)]
    for value in values:
        if value in (1.0, -1.0) or value == 0:
            continue
        text = str(value * x).split(" * ")[0]
        assert text == _fixed_from_repr(value), value
        assert float(text) == value


def test_largest_and_smallest_doubles_print_in_full(x):
    assert str(1.7976931348623157e308 * x).startswith("179769313486231570")
    tiny = str(5e-324 * x)
    assert tiny.startswith("0.000") and tiny.endswith("5 * x_(0)") and "e" not in tiny
    assert math.isclose(float(tiny.split(" ")[0]), 5e-324, rel_tol=0, abs_tol=0)
