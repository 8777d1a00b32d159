"""Minimise x + y on the right half of the unit circle.

Constraints: x^2 + y^2 = 1 (an operator equality, zero localising matrix)
and x >= 0 (an operator inequality, positive semidefinite localising
matrix). Along the half circle x + y = sqrt(2) sin(t + pi/4) with t in
[-pi/2, pi/2], so the minimum is -1, at (0, -1). The relaxation is exact:
x + y + 1 = x + (1 + y)^2 / 2 + x^2 / 2 - (x^2 + y^2 - 1) / 2.

Run: python examples/constrained.py   (needs the solve extra: pip install '.[solve]')
"""

from kalvorin import generate_commutative_variables, get_relaxation
from kalvorin.sdp import solve

EXPECTED = -1.0
SENSE = "minimize"


def build():
    x, y = generate_commutative_variables("x", 2, real=True)
    constraints = [x * x + y * y == 1, x >= 0]
    relaxation = get_relaxation([x, y], 2, x + y, operator_constraints=constraints)
    return relaxation, (x, y)


def main():
    relaxation, (x, y) = build()
    result = solve(relaxation, sense=SENSE).raise_for_status()
    print(f"minimum of x + y on the half circle at level 2: {result.value:.6f} (exact {EXPECTED})")
    print(f"minimiser: <x> = {result.moment(x):+.6f}, <y> = {result.moment(y):+.6f}")
    print(f"status {result.status}, solved in {result.solve_time * 1000:.1f} ms")
    return result


if __name__ == "__main__":
    main()
