"""Build cost of general substitution rules against plain rules of the same shape.

Two commuting groups of projectors, each group split into measurements of two
outcomes. The general rule set makes the outcomes of a measurement orthogonal
(P0 P1 -> 0, P1 P0 -> 0); the plain rule set of the same shape maps the same
left sides to a monomial of the same size (P0 P1 -> P0, P1 P0 -> P1), so both
builds enumerate and rewrite the same words and keep generating sets of the
same size. Also shown: the plain set through get_relaxation (the two entry
points give the same relaxation for plain rules), and a polynomial rule set
(completeness P1 -> 1 - P0 on top of orthogonality), which takes the general
loop rather than the automaton.

Prints the matrix size, the number of canonical monomials, the best build time
of a few runs and the ratio general / plain. Asserts nothing; run it by hand:

    python benchmarks/general_rules.py [max_level] [measurements_per_party]
"""

import sys
import time

from kalvorin.polynomials import generate_noncommutative_variables
from kalvorin.problems import build_relaxation
from kalvorin.relaxations import get_relaxation


def best_of(build, runs):
    best = float("inf")
    relaxation = None
    for _ in range(runs):
        start = time.perf_counter()
        relaxation = build()
        best = min(best, time.perf_counter() - start)
    return relaxation, best


def problem(measurements, kind):
    a = generate_noncommutative_variables("A", 2 * measurements, hermitian=True, projector=True)
    b = generate_noncommutative_variables("B", 2 * measurements, hermitian=True, projector=True)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    for group in (a, b):
        for x in range(measurements):
            p0, p1 = group[2 * x], group[2 * x + 1]
            if kind == "plain":
                rules[p0 * p1] = p0
                rules[p1 * p0] = p1
            else:
                rules[p0 * p1] = 0
                rules[p1 * p0] = 0
                if kind == "polynomial":
                    rules[p1] = 1 - p0
    objective = sum((ai * bj for ai in a for bj in b), a[0] * 0)
    return a + b, objective, rules


def main():
    max_level = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    measurements = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    print(f"{measurements} two-outcome measurements per party, {4 * measurements} projectors")
    for level in range(1, max_level + 1):
        runs = 5 if level <= 3 else 2
        rows = {}
        for name, kind, entry in (
            ("plain, get_relaxation", "plain", get_relaxation),
            ("plain, build_relaxation", "plain", build_relaxation),
            ("orthogonal (P0 P1 -> 0)", "orthogonal", build_relaxation),
            ("polynomial (P1 -> 1 - P0)", "polynomial", build_relaxation),
        ):
            variables, objective, rules = problem(measurements, kind)
            relaxation, seconds = best_of(lambda: entry(variables, level, objective, substitutions=rules), runs)
            matrix = relaxation.moment_matrices[0]
            rows[name] = seconds
            print(
                f"level {level}  {name:27s} matrix {matrix.size:6d}  "
                f"canonical {len(matrix.as_row_col_data_format()):8d}  build {seconds * 1e3:10.2f} ms"
            )
        ratio = rows["orthogonal (P0 P1 -> 0)"] / rows["plain, build_relaxation"]
        print(f"level {level}  general / plain build time: {ratio:.2f}")


if __name__ == "__main__":
    main()
