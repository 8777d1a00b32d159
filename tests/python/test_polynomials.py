"""Members of the monomial and polynomial classes, and the text forms."""

import math

import pytest

from kalvorin.polynomials import (
    ComplexCoefficientsCommutativePolynomial,
    ComplexCoefficientsNonCommutativePolynomial,
    RealCoefficientsCommutativePolynomial,
    RealCoefficientsNonCommutativePolynomial,
    generate_commutative_variables,
    generate_noncommutative_variables,
)

K = 0x93D765DD
MASK = 0xFFFFFFFF


def rotated(h):
    return ((h << 15) | (h >> 17)) & MASK


def signed(h):
    h = h - (1 << 32) if h >= 1 << 31 else h
    return -2 if h == -1 else h


def fold(h, v):
    return ((h + v) * K) & MASK


@pytest.fixture
def xy():
    return generate_commutative_variables("x", 2)


@pytest.fixture
def ab():
    return generate_noncommutative_variables("A", 2)


def test_one_operator_monomials_hash_like_their_operator(xy, ab):
    x, _ = xy
    a, _ = ab
    assert hash(x**1) == hash(x)
    assert hash(a**1) == hash(a)
    assert hash(x**2) != hash(x)
    assert hash(a * a) != hash(a)


def test_commutative_monomial_hash_folds_entries(xy):
    x, y = xy
    hx, hy = (h & MASK for h in (hash(x), hash(y)))
    h = 0
    for variable_hash, exponent in ((hx, 2), (hy, 1)):
        h = (((h + variable_hash) * K * K + exponent) * K) & MASK
    h = rotated(fold(h, 0))
    assert hash(x**2 * y) == signed(h)


def test_noncommutative_word_hash_folds_every_flag(ab):
    a, b = ab
    (p,) = generate_noncommutative_variables("P", 1, projector=True, starting_index=4)
    h = 0
    for index, label, adjoint, hermitian, projector in ((0, ord("A"), 1, 0, 0), (4, ord("P"), 0, 1, 1)):
        for v in (index, label & 0xFF, adjoint, hermitian, projector):
            h = fold(h, v)
    h = rotated(fold(h, 0))
    assert hash(a.adjoint() * p) == signed(h)


@pytest.mark.parametrize(
    "make, length",
    [
        (lambda x, y, a, b: x**2 * y, 3),
        (lambda x, y, a, b: a * b * a, 3),
        (lambda x, y, a, b: x**0, 0),
        (lambda x, y, a, b: a**5, 5),
    ],
)
def test_monomial_length_is_its_degree(xy, ab, make, length):
    assert len(make(*xy, *ab)) == length


def test_monomial_adjoints(xy, ab):
    x, y = xy
    a, b = ab
    (c,) = generate_noncommutative_variables("C", 1, hermitian=True)
    assert str((a * b.adjoint() * c).adjoint()) == "C(0)A(1)A(0)^\u2020"
    assert str((x**2 * y.adjoint()).adjoint()) == "x_(0)^*^2x_(1)"
    assert str((x**2 * y.adjoint()).adjoint().adjoint()) == str(x**2 * y.adjoint())
    (r,) = generate_commutative_variables("r", 1, real=True)
    assert str(r * r.adjoint()) == "r_(0)^2"
    assert str(x * x.adjoint()) == "x_(0)x_(0)^*"


def test_monomial_order_is_lexicographic_in_texts(xy):
    x0, x1 = xy
    # 1 < x_0 < x_0 x_1 < x_0^2 < x_1: a sum lists its terms in that order.
    assert str(x1 + x0**2 + x0 * x1 + x0 + 1) == "1 + x_(0) + x_(0)x_(1) + x_(0)^2 + x_(1)"
    y0 = generate_commutative_variables("y", 1)[0]
    assert str(x1 + y0 + x0) == "x_(0) + y_(0) + x_(1)"


def test_noncommutative_order_is_lexicographic(ab):
    a0, a1 = ab
    (b0,) = generate_noncommutative_variables("B", 1)
    assert str(a1 + b0 + a0) == "A(0) + B(0) + A(1)"
    assert str(a1 + a0 * a1) == "A(0)A(1) + A(1)"
    _, i1 = generate_noncommutative_variables("A", 0, moment_matrix_id=1, return_identity=True)
    _, i0 = generate_noncommutative_variables("A", 0, return_identity=True)
    assert str(a0 + i1 + i0) == "I + I + A(0)"


@pytest.mark.parametrize(
    "build, text",
    [
        (lambda x, y, a, b: 2 + x, "2 + x_(0)"),
        (lambda x, y, a, b: -3 - x**2 + 0.5 * y, "-3 - x_(0)^2 + 0.5 * x_(1)"),
        (lambda x, y, a, b: 1 + a, "I + A(0)"),
        (lambda x, y, a, b: 2 + a * b.adjoint(), "2 * I + A(0)A(1)^\u2020"),
        (lambda x, y, a, b: -a, "-A(0)"),
        (lambda x, y, a, b: (1 - 1j) + 1j * x, "1-1i + 1i * x_(0)"),
        (lambda x, y, a, b: -2j * x, "- 2i * x_(0)"),
        (lambda x, y, a, b: (-2 + 0j) * x, "- 2 * x_(0)"),
        (lambda x, y, a, b: (1 - 2j) * x, "(1-2i) * x_(0)"),
        (lambda x, y, a, b: (-1 + 2j) * x, "(-1+2i) * x_(0)"),
        (lambda x, y, a, b: (1 + 0j) * x - 2 * y, "x_(0) - 2 * x_(1)"),
        (lambda x, y, a, b: 1j * a**0, "1i * I"),
        (lambda x, y, a, b: (1 + 0j) * a**0, "I"),
        (lambda x, y, a, b: x - x, "0"),
        (lambda x, y, a, b: (x + 0j) - x, "0"),
        (lambda x, y, a, b: a - a, "0"),
        (lambda x, y, a, b: (a + 0j) - a, "0"),
        (lambda x, y, a, b: 1.5 * x + 100 * y + 1e-5, "0.00001 + 1.5 * x_(0) + 100 * x_(1)"),
        (lambda x, y, a, b: (2 - 3j) + 0 * x, "2-3i"),
        (lambda x, y, a, b: 3j + 0 * x, "3i"),
        (lambda x, y, a, b: -2j + 0 * x, "- 2i"),
        (lambda x, y, a, b: float("nan") * x, "NaN * x_(0)"),
        (lambda x, y, a, b: x - float("nan") * y, "x_(0) + NaN * x_(1)"),
    ],
)
def test_polynomial_texts(xy, ab, build, text):
    p = build(*xy, *ab)
    assert str(p) == text
    assert repr(p) == text


def test_is_real_follows_the_class(xy):
    x, _ = xy
    assert (x + 1).is_real is True
    assert (x + 0j).is_real is False


def test_degree(xy, ab):
    x, y = xy
    a, b = ab
    assert (x**2 * y + x).degree() == 3
    assert (a * b * a + 1).degree() == 3
    assert (x - x).degree() == 0


@pytest.mark.parametrize(
    "build, delta, kept",
    [
        (lambda x, y: 0.5 * x + 0.6 * y, 0.5, "0.6 * x_(1)"),
        (lambda x, y: (0.4 + 0.7j) * x, 0.5, "0.7i * x_(0)"),
        (lambda x, y: (0.4 + 0.4j) * x, 0.5, "0"),
        (lambda x, y: (0.45 + 0.45j) * x, 0.5, "0"),
        (lambda x, y: float("nan") * x + y, 0.5, "x_(1)"),
        (lambda x, y: x + y, float("nan"), "0"),
        (lambda x, y: 1e-11 * x + y, None, "x_(1)"),
    ],
)
def test_chop(xy, build, delta, kept):
    p = build(*xy)
    chopped = p.chop() if delta is None else p.chop(delta)
    assert type(chopped) is type(p)
    assert str(chopped) == kept


def test_chop_and_is_zero_arguments(xy):
    x, _ = xy
    p = 1e-12 * x
    with pytest.raises(TypeError, match="delta"):
        p.chop(None)
    with pytest.raises(TypeError, match="delta"):
        p.is_zero("0.1")
    assert p.is_zero(None) is p.is_zero() is False
    assert p.is_zero(1e-10) is True
    assert p.chop(delta=1).is_zero()
    with pytest.raises(TypeError):
        p.chop(1, 2)


def test_polynomial_adjoint_conjugates_coefficients(ab):
    a, b = ab
    p = (1 + 2j) * (a * b.adjoint())
    assert str(p.adjoint()) == "(1-2i) * A(1)A(0)^\u2020"
    assert type(p.adjoint()) is ComplexCoefficientsNonCommutativePolynomial


@pytest.mark.parametrize(
    "cls", [RealCoefficientsCommutativePolynomial, RealCoefficientsNonCommutativePolynomial,
            ComplexCoefficientsCommutativePolynomial, ComplexCoefficientsNonCommutativePolynomial]
)
def test_polynomials_are_unhashable(xy, ab, cls):
    x, _ = xy
    a, _ = ab
    sample = {RealCoefficientsCommutativePolynomial: x + 1, RealCoefficientsNonCommutativePolynomial: a + 1,
              ComplexCoefficientsCommutativePolynomial: x + 1j, ComplexCoefficientsNonCommutativePolynomial: a + 1j}[cls]
    assert type(sample) is cls
    with pytest.raises(TypeError):
        hash(sample)


def test_zero_polynomial_plus_scalar_warns_and_uses_index_zero(caplog):
    (x,) = generate_commutative_variables("x", 1, moment_matrix_id=3)
    zero = x - x
    with caplog.at_level("WARNING", logger="kalvorin.polynomials.polynomial"):
        result = zero + 2.0
    assert str(result) == "2"
    (monomial,) = result.as_dict()
    assert monomial.moment_matrix_id == 0
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        ("kalvorin.polynomials.polynomial", "WARNING",
         "2 was added to a zero polynomial, its moment matrix index has been set to 0.")
    ]
    caplog.clear()
    with caplog.at_level("WARNING", logger="kalvorin.polynomials.polynomial"):
        assert str(x + 0.0) == "x_(0)"
        assert str((x - x) + 0.0) == "0"
    assert caplog.records == []


def test_scalar_joins_the_constant_of_the_shared_index():
    (x,) = generate_commutative_variables("x", 1, moment_matrix_id=3)
    p = x + 2.0
    first, second = p.as_dict()
    assert first.moment_matrix_id == 3 and len(first) == 0
    assert str(p) == "2 + x_(0)"
    assert str((x + 1) - 1.0) == "x_(0)"
