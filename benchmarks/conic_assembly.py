"""Timings of the conic assembly (`kalvorin.sdp.to_conic`) against the
relaxation build (`get_relaxation`) of the same problem.

Two commuting groups of four projectors, objective the sum of the products
A_i B_j, at increasing levels: real-valued; complex-valued with real data
(assembled as the real one); complex-valued with an imaginary coefficient
(Hermitian blocks through their real embedding). For each: the best CPU
time of a few builds and of a few assemblies, their ratio, the number of
variables, the block orders and the peak resident memory so far. CPU time
is the process's own, which a busy machine disturbs less than wall time.
Asserts nothing; run it by hand:

    python benchmarks/conic_assembly.py [max_level]      (default 4; 5 takes a minute and about 1.5 GB)
"""

import resource
import sys
import time

from kalvorin.polynomials import generate_noncommutative_variables
from kalvorin.relaxations import get_relaxation


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def best_cpu(function, runs):
    best, out = float("inf"), None
    for _ in range(runs):
        out = None  # let the previous result go before the next run
        start = time.process_time()
        out = function()
        best = min(best, time.process_time() - start)
    return out, best


def projector_groups(level, variant):
    a = generate_noncommutative_variables("A", 4, projector=True)
    b = generate_noncommutative_variables("B", 4, projector=True)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    objective = sum((ai * bj for ai in a for bj in b), a[0] * 0)
    if variant == "complex, real data":
        objective = (1 + 0j) * objective
    elif variant == "complex":
        # i (A0 A1 - A1 A0) is Hermitian with imaginary coefficients on non-real moments.
        objective = objective + 0.5j * (a[0] * a[1] - a[1] * a[0])
    return lambda: get_relaxation(a + b, level, objective, substitutions=rules)


def main():
    import numpy  # noqa: F401  (imported before timing: the first import of scipy alone takes a second)
    import scipy.sparse  # noqa: F401

    from kalvorin.sdp import to_conic

    max_level = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    print(f"{'variant':20s} {'level':>5s} {'build':>10s} {'to_conic':>10s} {'ratio':>6s} {'variables':>10s}  blocks, peak")
    for variant in ("real", "complex, real data", "complex"):
        for level in range(2, max_level + 1):
            if variant != "real" and level > 4:
                continue
            runs = 1 if level >= 5 else 3
            relaxation, build = best_cpu(projector_groups(level, variant), runs)
            problem, assemble = best_cpu(lambda: to_conic(relaxation, sense="maximize"), runs)
            orders = "+".join(str(block.size) for block in problem.psd)
            print(
                f"{variant:20s} {level:5d} {build * 1e3:8.1f}ms {assemble * 1e3:8.1f}ms {assemble / build:6.2f} "
                f"{problem.num_variables:10d}  {orders}{' (embedded)' if any(b.embedded for b in problem.psd) else ''}, "
                f"{peak_mib():.0f} MiB"
            )
            del relaxation, problem


if __name__ == "__main__":
    main()
