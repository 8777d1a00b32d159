"""Repeated calls must not leak references or native memory, on success or
on failure."""

import pytest

from kalvorin.polynomials import generate_commutative_variables, generate_noncommutative_variables


def swallow(error, call, *args, **kwargs):
    def run():
        try:
            call(*args, **kwargs)
        except error:
            pass
        else:
            raise AssertionError("expected a failure")

    return run


def generation_round_trip():
    xs, identity = generate_commutative_variables("x", 8, return_identity=True)
    for x in xs:
        str(x.adjoint())
        hash(x)
    a = generate_noncommutative_variables("A", 4, hermitian=False)
    for op in a:
        repr(op.adjoint().adjoint())
        hash(op)
    str(identity)
    hash(identity)
    len(identity)


CASES = {
    "generation": generation_round_trip,
    "bad label": swallow(ValueError, generate_commutative_variables, "xy", 3),
    "bad number": swallow(OverflowError, generate_noncommutative_variables, "A", 300),
    "bad flag": swallow(TypeError, generate_noncommutative_variables, "A", 3, hermitian=1),
    "bad range": swallow(ValueError, generate_commutative_variables, "x", 10, starting_index=250),
    "missing argument": swallow(TypeError, generate_commutative_variables, "x"),
}


@pytest.mark.parametrize("operation", CASES.values(), ids=CASES.keys())
def test_no_leaks_in_generation_and_operator_members(assert_flat_memory, operation):
    assert_flat_memory(operation, calls=20_000, warmup=2_000)


def _algebra():
    x, y = generate_commutative_variables("x", 2)
    (z,) = generate_commutative_variables("z", 1, moment_matrix_id=1)
    a, b = generate_noncommutative_variables("A", 2)
    (c,) = generate_noncommutative_variables("C", 1, moment_matrix_id=1)
    return x, y, z, a, b, c


X, Y, Z, A, B, C = _algebra()


def arithmetic_round_trip():
    p = (X + 2 * Y - 1) ** 2 / 3 - 1j * X * Y
    q = (A * B + B * A - 0.5) * (A + 1j) ** 2
    str(p), str(q), -p, -q, p.adjoint(), q.adjoint(), p.chop(0.1), q.is_zero(1e-3)
    p.as_dict(), q.by_moment_matrix_id(), (X + Y).change_variables({X: 1.0, Y: 2.0})
    hash(X * Y), len(A * B * A), str((A * B).adjoint())
    X >= 0, A == B, X != Y, str(p >= 1), (q == 0).lhs


CASES_ARITHMETIC = {
    "arithmetic": arithmetic_round_trip,
    "party mismatch": swallow(ValueError, lambda: A * C),
    "index mismatch": swallow(ValueError, lambda: (X + 1) * (Z + 1)),
    "ambiguous scalar": swallow(ValueError, lambda: (X + Z) + 1),
    "exponent overflow": swallow(ValueError, lambda: X**200 * X**100),
    "unsupported operand": swallow(TypeError, lambda: X + "x"),
    "mixed kinds": swallow(TypeError, lambda: X * A),
    "bad power": swallow(TypeError, lambda: pow(A, 2, 3)),
    "bad constraint": swallow(TypeError, lambda: X == None),  # noqa: E711
    "missing key": swallow(ValueError, lambda: (X + Y).change_variables({X: 1.0})),
    "bad delta": swallow(TypeError, lambda: (X + Y).chop("x")),
}


@pytest.mark.parametrize("operation", CASES_ARITHMETIC.values(), ids=CASES_ARITHMETIC.keys())
def test_no_leaks_in_arithmetic(assert_flat_memory, operation):
    assert_flat_memory(operation, calls=15_000, warmup=1_500)
