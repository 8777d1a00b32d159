"""Test problems from the literature with published optimal values.

Each builder returns (relaxation, sense). Shared by the tests and by the
solve benchmarks."""

import math

from kalvorin import generate_commutative_variables, generate_noncommutative_variables, get_relaxation


def chsh(level, complex_valued=False):
    """CHSH with +-1 observables; Tsirelson's bound 2 sqrt 2 (Tsirelson 1980)."""
    A = generate_noncommutative_variables("A", 2, hermitian=True)
    B = generate_noncommutative_variables("B", 2, hermitian=True)
    substitutions = {}
    for a in A:
        substitutions[a * a] = 1
    for b in B:
        substitutions[b * b] = 1
        for a in A:
            substitutions[b * a] = a * b
    objective = A[0] * B[0] + A[0] * B[1] + A[1] * B[0] - A[1] * B[1]
    if complex_valued:
        # A complex coefficient type makes the relaxation complex-valued.
        objective = objective * complex(1.0, 0.0)
    return get_relaxation(A + B, level, objective, substitutions=substitutions), "maximize"


def chsh_fixed_correlator(level, complex_data=False):
    """CHSH with the moment constraint <A0 B0> = 1: maximum 5/2.

    <A0 B0> = 1 forces A0 psi = B0 psi, so the relaxation has no strictly
    feasible point (A0 - B0 spans a kernel of the moment matrix). The value
    5/2 is reached by the maximally entangled two-qubit state with
    observables at angles 0, pi/3 (Alice) and 0, -pi/3 (Bob) in the Z-X
    plane: 1 + cos(pi/3) + cos(pi/3) - cos(2 pi/3) (see
    `chsh_fixed_correlator_realisation`); both levels of the hierarchy give
    it. `complex_data` adds <i (A0 A1 - A1 A0)> = 0, which holds at a real
    optimum and makes the data complex (Hermitian blocks as real
    embeddings)."""
    A = generate_noncommutative_variables("A", 2, hermitian=True)
    B = generate_noncommutative_variables("B", 2, hermitian=True)
    substitutions = {}
    for a in A:
        substitutions[a * a] = 1
    for b in B:
        substitutions[b * b] = 1
        for a in A:
            substitutions[b * a] = a * b
    objective = A[0] * B[0] + A[0] * B[1] + A[1] * B[0] - A[1] * B[1]
    constraints = [A[0] * B[0] == 1]
    if complex_data:
        constraints.append(1j * A[0] * A[1] - 1j * A[1] * A[0] == 0)
    relaxation = get_relaxation(A + B, level, objective, substitutions=substitutions, moment_constraints=constraints)
    return relaxation, "maximize"


def chsh_fixed_correlator_realisation():
    """Observables (A0, A1, B0, B1) on two qubits and the state reaching
    5/2 in `chsh_fixed_correlator`, as numpy arrays."""
    import numpy as np

    Z = np.diag([1.0, -1.0])
    X = np.array([[0.0, 1.0], [1.0, 0.0]])
    I = np.eye(2)

    def observable(angle):
        return math.cos(angle) * Z + math.sin(angle) * X

    A = [np.kron(observable(angle), I) for angle in (0.0, math.pi / 3)]
    B = [np.kron(I, observable(angle)) for angle in (0.0, -math.pi / 3)]
    state = np.array([1.0, 0.0, 0.0, 1.0]) / math.sqrt(2.0)
    return A, B, state


def contraction(level):
    """Maximise (3 + 4i) A + (3 - 4i) A^dagger over contractions A (A^dagger A <= 1):
    2 |3 + 4i| = 10, since |<A>| <= 1. Complex data, so its Hermitian blocks
    stay complex (a complex-valued relaxation whose data are all real, like
    `chsh(level, True)`, is solved as the real one)."""
    (A,) = generate_noncommutative_variables("A", 1)
    objective = (3 + 4j) * A + (3 - 4j) * A.adjoint()
    return get_relaxation([A], level, objective, operator_constraints=[1 - A.adjoint() * A >= 0]), "maximize"


def projector_groups(parties, settings, level, objective_of=None):
    """Commuting groups of projectors, one projector per setting (the
    Collins-Gisin picture of two-outcome measurements): P^2 = P, and
    projectors of different parties commute. `objective_of` maps the list
    of groups to an objective (default: the sum of all pair products of the
    first two parties)."""
    groups = [
        generate_noncommutative_variables(name, settings, hermitian=True, projector=True)
        for name in "ABCDEFG"[:parties]
    ]
    substitutions = {}
    for g, group in enumerate(groups):
        for later in groups[g + 1:]:
            for p in group:
                for q in later:
                    substitutions[q * p] = p * q
    operators = [p for group in groups for p in group]
    if objective_of is None:
        objective = sum(a * b for a in groups[0] for b in groups[1])
    else:
        objective = objective_of(groups)
    return get_relaxation(operators, level, objective, substitutions=substitutions), "maximize"


def i3322(level):
    """I3322 in Collins-Gisin form (Collins and Gisin 2004), maximised."""

    def objective(groups):
        A, B = groups
        return (
            A[0] * B[0] + A[0] * B[1] + A[0] * B[2] + A[1] * B[0] + A[1] * B[1] - A[1] * B[2]
            + A[2] * B[0] - A[2] * B[1] - A[0] - 2 * B[0] - B[1]
        )

    return projector_groups(2, 3, level, objective)


def floudas(level):
    """Floudas and Pardalos' test problem: min -x - y subject to
    y <= 2x^4 - 8x^3 + 8x^2 + 2, y <= 4x^4 - 32x^3 + 88x^2 - 96x + 36,
    0 <= x <= 3, 0 <= y <= 4."""
    x, y = generate_commutative_variables("x", 2, real=True)
    constraints = [
        2 * x**4 - 8 * x**3 + 8 * x**2 + 2 - y >= 0,
        4 * x**4 - 32 * x**3 + 88 * x**2 - 96 * x + 36 - y >= 0,
        x >= 0,
        3 - x >= 0,
        y >= 0,
        4 - y >= 0,
    ]
    return get_relaxation([x, y], level, -x - y, operator_constraints=constraints), "minimize"


def motzkin(level, radius_squared=None):
    """The Motzkin polynomial x^4 y^2 + x^2 y^4 - 3 x^2 y^2 + 1: minimum 0 at
    |x| = |y| = 1, not a sum of squares (Motzkin 1967)."""
    x, y = generate_commutative_variables("x", 2, real=True)
    f = x**4 * y**2 + x**2 * y**4 - 3 * x**2 * y**2 + 1
    constraints = [] if radius_squared is None else [radius_squared - x * x - y * y >= 0]
    return get_relaxation([x, y], level, f, operator_constraints=constraints), "minimize"


def six_hump_camel(level):
    """4x^2 - 2.1x^4 + x^6/3 + xy - 4y^2 + 4y^4 (Dixon and Szego 1978)."""
    x, y = generate_commutative_variables("x", 2, real=True)
    f = 4 * x**2 - 2.1 * x**4 + x**6 / 3 + x * y - 4 * y**2 + 4 * y**4
    return get_relaxation([x, y], level, f), "minimize"


def rosenbrock(level):
    """100 (y - x^2)^2 + (1 - x)^2, minimum 0 at (1, 1) (Rosenbrock 1960)."""
    x, y = generate_commutative_variables("x", 2, real=True)
    f = 100 * (y - x * x) ** 2 + (1 - x) ** 2
    return get_relaxation([x, y], level, f), "minimize"


def goldstein_price(level):
    """Goldstein and Price's function (Math. Comp. 25, 1971): minimum 3 at
    (0, -1); coefficients up to 23616 in the monomial basis."""
    x, y = generate_commutative_variables("x", 2, real=True)
    f = (1 + (x + y + 1) ** 2 * (19 - 14 * x + 3 * x * x - 14 * y + 6 * x * y + 3 * y * y)) * (
        30 + (2 * x - 3 * y) ** 2 * (18 - 32 * x + 12 * x * x + 48 * y - 36 * x * y + 27 * y * y)
    )
    return get_relaxation([x, y], level, f), "minimize"


def max_cut_cycle(n, level):
    """Maximum cut of the cycle C_n with +-1 variables: sum (1 - x_i x_j)/2."""
    xs = generate_commutative_variables("x", n, real=True)
    substitutions = {x * x: 1 for x in xs}
    f = sum((1 - xs[i] * xs[(i + 1) % n]) / 2 for i in range(n))
    return get_relaxation(xs, level, f, substitutions=substitutions), "maximize"


def half_disc(level):
    """min x + y on x^2 + y^2 <= 1, x >= 0: -1 at (0, -1)."""
    x, y = generate_commutative_variables("x", 2, real=True)
    return get_relaxation([x, y], level, x + y, operator_constraints=[1 - x * x - y * y >= 0, x >= 0]), "minimize"


def heisenberg_ring(sites, level):
    """The Heisenberg antiferromagnet sum_i X_i X_i+1 + Y_i Y_i+1 + Z_i Z_i+1
    on a ring, with Pauli rules (complex-valued): ground energy -8 for 4
    sites (exact diagonalisation), reached at level 2 (see docs/guide.md)."""
    from kalvorin.problems import build_relaxation

    X = generate_noncommutative_variables("X", sites, hermitian=True)
    Y = generate_noncommutative_variables("Y", sites, hermitian=True)
    Z = generate_noncommutative_variables("Z", sites, hermitian=True)
    rules = {}
    for i in range(sites):
        x, y, z = X[i], Y[i], Z[i]
        for p in (x, y, z):
            rules[p * p] = 1
        for p, q, r in ((x, y, z), (y, z, x), (z, x, y)):
            rules[p * q] = 1j * r
            rules[q * p] = -1j * r
        for j in range(i):
            for p in (x, y, z):
                for q in (X[j], Y[j], Z[j]):
                    rules[p * q] = q * p
    energy = sum(P[i] * P[(i + 1) % sites] for P in (X, Y, Z) for i in range(sites))
    return build_relaxation(X + Y + Z, level, energy, substitutions=rules), "minimize"
