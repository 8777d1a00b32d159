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
