"""Global minimum of f(x, y) = x^4 + y^4 - 4xy + 1 over the real plane.

f + 1 = (x^2 - y^2)^2 + 2 (xy - 1)^2 is a sum of squares of degree 4, so
level 2 of the moment hierarchy is exact: the minimum is -1, attained at
(1, 1) and (-1, -1).

Run: python examples/global_minimum.py   (needs the solve extra: pip install '.[solve]')
"""

from kalvorin import generate_commutative_variables, get_relaxation
from kalvorin.sdp import solve

EXPECTED = -1.0
SENSE = "minimize"


def build():
    x, y = generate_commutative_variables("x", 2, real=True)
    f = x**4 + y**4 - 4 * x * y + 1
    return get_relaxation([x, y], 2, f), (x, y)


def main():
    relaxation, (x, y) = build()
    result = solve(relaxation, sense=SENSE).raise_for_status()
    print(f"minimum of x^4 + y^4 - 4xy + 1 at level 2: {result.value:.6f} (exact {EXPECTED})")
    # Two minimisers: the relaxation averages them, so <x> ~ 0 while <xy> = 1.
    print(f"<x> = {result.moment(x):+.6f}, <y> = {result.moment(y):+.6f}, <xy> = {result.moment(x * y):+.6f}")
    print(f"status {result.status}, solved in {result.solve_time * 1000:.1f} ms")
    return result


if __name__ == "__main__":
    main()
