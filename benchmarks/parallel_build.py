"""Relaxations built side by side in threads against one after the other.

Two level-`L` relaxations of two commuting groups of four projectors (the
two differ in their objective), built first one after the other, then at
once in two threads. The build runs without the interpreter lock, so on a
machine with two free cores the threaded pair should take little more than
one build. Prints wall and CPU seconds of both ways and their ratio; asserts
nothing. The machine may be shared: the CPU seconds show whether the two
threads actually got two cores (threaded CPU / threaded wall near 2).

    python benchmarks/parallel_build.py [level] [mode]

`mode` is `both` (default), or `serial` / `threads` alone, for a paired
comparison by an outside timer such as
`farm-bench --vs 'python benchmarks/parallel_build.py 5 serial' -- python benchmarks/parallel_build.py 5 threads`.
"""

import sys
import threading
import time

from kalvorin.polynomials import generate_noncommutative_variables
from kalvorin.relaxations import get_relaxation


def problem(per_group, level, shift):
    a = generate_noncommutative_variables("A", per_group, projector=True)
    b = generate_noncommutative_variables("B", per_group, projector=True)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    objective = sum(((i + shift) * ai * bj for i, (ai, bj) in enumerate(zip(a, b))), a[0] * 0)
    return lambda: get_relaxation(a + b, level, objective, substitutions=rules)


def timed(work):
    wall, cpu = time.perf_counter(), time.process_time()
    work()
    return time.perf_counter() - wall, time.process_time() - cpu


def serial(builds):
    for build in builds:
        build()


def threads(builds, spans=None):
    def run(build):
        start, cpu = time.perf_counter(), time.thread_time()
        build()
        if spans is not None:
            spans.append((start, time.perf_counter(), time.thread_time() - cpu))

    workers = [threading.Thread(target=run, args=(build,)) for build in builds]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def main():
    level = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    mode = sys.argv[2] if len(sys.argv) > 2 else "both"
    builds = [problem(4, level, 1), problem(4, level, 2)]
    if mode == "serial":
        serial(builds)
        return
    if mode == "threads":
        threads(builds)
        return
    one_wall, one_cpu = timed(lambda: serial(builds))
    spans = []
    two_wall, two_cpu = timed(lambda: threads(builds, spans))
    print(f"level {level}: one after the other {one_wall:7.2f} s wall {one_cpu:7.2f} s cpu")
    print(f"level {level}: two threads         {two_wall:7.2f} s wall {two_cpu:7.2f} s cpu")
    print(f"threads / serial: {two_wall / one_wall:.2f} (wall), cores used by the threads: {two_cpu / two_wall:.2f}")
    # With the lock held through a build, the second thread's build could
    # only run after the first: their spans would not overlap.
    (s0, e0, c0), (s1, e1, c1) = spans
    overlap = max(0.0, min(e0, e1) - max(s0, s1)) / (max(e0, e1) - min(s0, s1))
    print(f"the two builds overlap for {overlap:.0%} of their span; thread CPU {c0:.2f} s and {c1:.2f} s")
    # On a machine whose other load leaves fewer than two cores free, the
    # wall ratio says more about that load than about the build: the CPU
    # seconds per wall second of the threaded pair (at most 2) tell how many
    # cores it got, and wall / (serial CPU / cores got) is what the pair
    # would take with those cores to itself.


if __name__ == "__main__":
    main()
