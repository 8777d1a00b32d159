"""A complex-valued problem: maximise (3 + 4i) A + (3 - 4i) A^dagger for a
non-Hermitian operator A with A^dagger A <= 1.

The objective is Hermitian, and its expectation is 2 Re((3 + 4i) <A>).
|<A>|^2 <= <A^dagger A> <= 1, so the maximum is 2 |3 + 4i| = 10, reached
with <A> = (3 - 4i) / 5 (A = that number times the identity). The complex
coefficients make the relaxation complex-valued: <A> is a non-real moment,
carried as a real and an imaginary part.

Run: python examples/complex_valued.py   (needs the solve extra: pip install '.[solve]')
"""

from kalvorin import generate_noncommutative_variables, get_relaxation
from kalvorin.sdp import solve

EXPECTED = 10.0
EXPECTED_MOMENT = (3 - 4j) / 5
SENSE = "maximize"


def build():
    (A,) = generate_noncommutative_variables("A", 1)
    Ad = A.adjoint()
    objective = (3 + 4j) * A + (3 - 4j) * Ad
    relaxation = get_relaxation([A], 1, objective, operator_constraints=[1 - Ad * A >= 0])
    return relaxation, A


def main():
    relaxation, A = build()
    result = solve(relaxation, sense=SENSE).raise_for_status()
    print(f"maximum of (3+4i)A + (3-4i)A^dagger: {result.value:.6f} (exact {EXPECTED})")
    print(f"<A> = {result.moment(A):.6f}, <A^dagger> = {result.moment(A.adjoint()):.6f}")
    print(f"status {result.status}, solved in {result.solve_time * 1000:.1f} ms")
    return result


if __name__ == "__main__":
    main()
