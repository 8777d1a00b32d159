"""Times polynomial products and powers through the Python API.

Prints one line per case: the expression, its number of terms and the best
time over a few repetitions. Asserts nothing; run it by hand:

    python benchmarks/algebra_products.py
"""

import time

from kalvorin.polynomials import generate_commutative_variables, generate_noncommutative_variables


def best_of(repeat, function):
    best = float("inf")
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def report(name, repeat, function):
    seconds, result = best_of(repeat, function)
    terms = len(result.as_dict())
    print(f"{name:45s} {terms:8d} terms {seconds * 1e3:10.2f} ms")


def main():
    for n, power in ((10, 4), (20, 4), (20, 5), (30, 4)):
        xs = generate_commutative_variables("x", n)
        total = sum(xs[1:], xs[0] + 0)
        report(f"(sum of {n} commutative variables) ** {power}", 3, lambda: total**power)
    for n in (20, 30):
        xs = generate_commutative_variables("x", n)
        square = sum(xs[1:], xs[0] + 0) ** 2
        report(f"(sum of {n}) ** 2 * (sum of {n}) ** 2", 3, lambda: square * square)
    for n, power in ((4, 6), (4, 8), (6, 6)):
        ops = generate_noncommutative_variables("A", n)
        total = sum(ops[1:], ops[0] + 0)
        report(f"(sum of {n} operators) ** {power}", 3, lambda: total**power)
    (p,) = generate_noncommutative_variables("P", 1, projector=True)
    report("(1 + P) ** 255 (projector)", 3, lambda: (1 + p) ** 255)


if __name__ == "__main__":
    main()
