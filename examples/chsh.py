"""CHSH: the largest quantum value of A0B0 + A0B1 + A1B0 - A1B1.

Observables A0, A1 (Alice) and B0, B1 (Bob) are Hermitian with square one,
and Alice's commute with Bob's. Level 1 of the moment hierarchy already
reaches Tsirelson's bound 2 * sqrt(2) ~= 2.828427.

Run: python examples/chsh.py   (needs the solve extra: pip install '.[solve]')
"""

import math

from kalvorin import generate_noncommutative_variables, get_relaxation
from kalvorin.sdp import solve

EXPECTED = 2 * math.sqrt(2)
SENSE = "maximize"


def build():
    A = generate_noncommutative_variables("A", 2, hermitian=True, moment_matrix_id=0)
    B = generate_noncommutative_variables("B", 2, hermitian=True, moment_matrix_id=0)
    substitutions = {}
    for a in A:
        substitutions[a * a] = 1
    for b in B:
        substitutions[b * b] = 1
        for a in A:
            # Bob's operators commute with Alice's: keep Alice's first.
            substitutions[b * a] = a * b
    chsh = A[0] * B[0] + A[0] * B[1] + A[1] * B[0] - A[1] * B[1]
    relaxation = get_relaxation(A + B, 1, chsh, substitutions=substitutions)
    return relaxation, (A, B)


def main():
    relaxation, (A, B) = build()
    result = solve(relaxation, sense=SENSE).raise_for_status()
    print(f"CHSH value at level 1: {result.value:.6f} (Tsirelson bound {EXPECTED:.6f})")
    for a in A:
        print("  " + "  ".join(f"<{a}{b}> = {result.moment(a * b):+.6f}" for b in B))
    print(f"status {result.status}, solved in {result.solve_time * 1000:.1f} ms")
    return result


if __name__ == "__main__":
    main()
