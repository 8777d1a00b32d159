"""Solve times and peak memory of the backends on mid-sized relaxations.

Each case runs in a fresh interpreter of its own (so that peak resident sizes
do not mix), under an address-space limit, and prints one line: the problem,
the backend that ran, status, value, the solver's seconds, wall seconds and
the peak resident size. Nothing is asserted.

    python benchmarks/solve_backends.py            # all cases
    python benchmarks/solve_backends.py i3322      # I3322 at level 3 only
    python benchmarks/solve_backends.py groups     # two groups of 4 projectors
    python benchmarks/solve_backends.py heisenberg # the Pauli spin ring of the guide
    python benchmarks/solve_backends.py groups3    # two groups of 3 projectors

Cases:
- The Heisenberg ring of 4 spins with Pauli rules at level 2 (a complex
  67 x 67 moment matrix, 256 moments; exact ground energy -8) with "auto",
  "clarabel", "qics" and "scs".
- Two commuting groups of 3 projectors at level 3 (one block of order 88)
  with a fixed Bell expression, with "auto", "clarabel" and "qics".
- I3322 at level 3 (one block of order 88) with solver "auto", "clarabel",
  "qics", "scs", and "cvxopt" when it is installed (GPL-3, not an extra of
  the default install).
- Two commuting groups of 4 projectors at level 3 (one block of order 217,
  6,157 moments) through the default path, and at level 4 (order 865,
  71,281 moments), where the memory estimate decides up front (QICS would
  need about 200 GB, Clarabel terabytes: "auto" takes SCS).
"""

import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
TESTS = HERE.parent / "tests" / "python"
LIMIT_BYTES = 12 * 2**30  # the address-space limit of each run
TIMEOUT = 1800

CHILD = r"""
import resource, sys, time, warnings
sys.path.insert(0, {tests!r})
import literature as L
from kalvorin import sdp

case, solver = {case!r}, {solver!r}
if case == "i3322-3":
    relaxation, sense = L.i3322(3)
elif case == "heisenberg":
    relaxation, sense = L.heisenberg_ring(4, 2)
else:
    settings, level = (3, 3) if case == "groups3-3" else (4, int(case[-1]))

    def objective(groups):
        # A fixed Bell expression in Collins-Gisin form (not a published one):
        # +A_i B_j for i + j < s, -A_i B_j otherwise, minus the first marginals.
        A, B = groups
        return sum(
            (1 if i + j < settings else -1) * A[i] * B[j] for i in range(settings) for j in range(settings)
        ) - A[0] - B[0]

    relaxation, sense = L.projector_groups(2, settings, level, objective)
order = max(m.size for m in relaxation.moment_matrices.values())
started = time.perf_counter()
try:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = sdp.solve(relaxation, sense=sense, solver=solver)
    wall = time.perf_counter() - started
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{{case:10s}} order {{order:4d}} {{solver:8s}} -> {{result.solver:8s}} {{result.status:18s}} "
          f"{{result.value:.10f}}  solver {{result.solve_time:7.1f}} s  wall {{wall:7.1f}} s  peak {{peak:6.0f}} MiB"
          + (f"  warnings: {{[w.category.__name__ for w in caught]}}" if caught else ""))
except sdp.SolverMemoryError as exc:
    print(f"{{case:10s}} order {{order:4d}} {{solver:8s}} refused up front: {{exc}}")
"""


def run(case, solver):
    code = CHILD.format(tests=str(TESTS), case=case, solver=solver)
    command = [sys.executable, "-c", code]
    if os.path.exists("/usr/bin/prlimit"):
        command = ["prlimit", f"--as={LIMIT_BYTES}", "--"] + command
    try:
        out = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        print(f"{case:10s} {solver:8s} did not finish in {TIMEOUT} s")
        return
    text = out.stdout.strip() or f"{case:10s} {solver:8s} exited {out.returncode}: {out.stderr.strip()[-300:]}"
    print(text, flush=True)


def main(argv):
    which = set(argv) or {"i3322", "groups", "heisenberg", "groups3"}
    if "heisenberg" in which:
        for solver in ("auto", "clarabel", "qics", "scs"):
            run("heisenberg", solver)
    if "groups3" in which:
        for solver in ("auto", "clarabel", "qics"):
            run("groups3-3", solver)
    if "i3322" in which:
        solvers = ["auto", "clarabel", "qics", "scs"]
        try:
            import cvxopt  # noqa: F401

            solvers.append("cvxopt")
        except ImportError:
            print("(cvxopt not installed: pip install cvxopt, GPL-3, to time it too)")
        for solver in solvers:
            run("i3322-3", solver)
    if "groups" in which:
        run("groups-3", "auto")
        run("groups-4", "auto")


if __name__ == "__main__":
    main(sys.argv[1:])
