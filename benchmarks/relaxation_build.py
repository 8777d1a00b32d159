"""End-to-end timings of relaxation builds through the Python API.

For increasing levels, builds a non-commutative relaxation (two commuting
groups of projectors) and a commutative one (6 variables), and prints the
generating-set size, the matrix size, the build time, the time of the
moment matrix's `as_row_col_data_format()` and the peak resident memory of
the process so far, once after the build and once after the export to
Python lists. Asserts nothing; run it by hand:

    python benchmarks/relaxation_build.py [max_level]
"""

import resource
import sys
import time

from kalvorin.polynomials import generate_commutative_variables, generate_noncommutative_variables
from kalvorin.relaxations import get_relaxation


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def timed(function):
    start = time.perf_counter()
    result = function()
    return result, time.perf_counter() - start


def report(name, level, build):
    relaxation, build_seconds = timed(build)
    matrix = relaxation.moment_matrices[0]
    built_peak = peak_mib()
    exported, export_seconds = timed(matrix.as_row_col_data_format)
    print(
        f"{name:34s} level {level}  generating set {len(relaxation.generating_sets[0]):6d}  "
        f"matrix {matrix.size:6d}  canonical {len(exported):8d}  build {build_seconds * 1e3:9.1f} ms  "
        f"export {export_seconds * 1e3:9.1f} ms  peak built {built_peak:7.0f} MiB  exported {peak_mib():7.0f} MiB"
    )


def projector_groups(per_group, level):
    a = generate_noncommutative_variables("A", per_group, projector=True)
    b = generate_noncommutative_variables("B", per_group, projector=True)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    objective = sum((ai * bj for ai in a for bj in b), a[0] * 0)
    return lambda: get_relaxation(a + b, level, objective, substitutions=rules)


def commutative(count, level):
    xs = generate_commutative_variables("x", count, real=True)
    objective = sum((x * x for x in xs), xs[0] * 0)
    return lambda: get_relaxation(xs, level, objective)


def main():
    max_level = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    for level in range(1, max_level + 1):
        report("3 + 3 commuting projectors", level, projector_groups(3, level))
    for level in range(1, max_level + 1):
        report("4 + 4 commuting projectors", level, projector_groups(4, level))
    for level in range(1, max_level + 1):
        report("6 real commutative variables", level, commutative(6, level))


if __name__ == "__main__":
    main()
