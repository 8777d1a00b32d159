"""Quantum states and measures as test fixtures: operators as matrices
(Pauli, fermionic modes by Jordan-Wigner), and the matrices and programs of
a relaxation evaluated at a state, so that a test can compare what the
package builds with what the state gives."""

import itertools
import re

import numpy as np

from kalvorin.polynomials import generate_noncommutative_variables


PAULI = {
    "X": np.array([[0, 1], [1, 0]], dtype=complex),
    "Y": np.array([[0, -1j], [1j, 0]]),
    "Z": np.array([[1, 0], [0, -1]], dtype=complex),
}


def pauli_rules(sites):
    """Pauli algebra of each site (squares 1, products with a phase), and
    operators of different sites commuting, the later site moved right."""
    rules = {}
    for s in sites:
        X, Y, Z = s["X"], s["Y"], s["Z"]
        rules.update({X * X: 1, Y * Y: 1, Z * Z: 1})
        rules.update({X * Y: 1j * Z, Y * X: -1j * Z, Y * Z: 1j * X, Z * Y: -1j * X, Z * X: 1j * Y, X * Z: -1j * Y})
    for i, j in itertools.combinations(range(len(sites)), 2):
        for a in "XYZ":
            for b in "XYZ":
                rules[sites[j][b] * sites[i][a]] = sites[i][a] * sites[j][b]
    return rules


def embed(n, ops):
    out = np.array([[1.0 + 0j]])
    for k in range(n):
        out = np.kron(out, ops.get(k, np.eye(2)))
    return out


def fermion_rules(a):
    """Canonical anticommutation relations, normal ordered: creators left,
    lower modes first."""
    ad = [x.adjoint() for x in a]
    rules = {}
    for i in range(len(a)):
        rules[a[i] * a[i]] = 0
        rules[ad[i] * ad[i]] = 0
        for j in range(len(a)):
            rules[a[i] * ad[j]] = (1 if i == j else 0) - ad[j] * a[i]
        for j in range(i):
            rules[a[i] * a[j]] = -a[j] * a[i]
            rules[ad[i] * ad[j]] = -ad[j] * ad[i]
    return ad, rules


def jordan_wigner(n):
    """Annihilation matrices of n fermionic modes (real)."""
    lower = np.array([[0.0, 1.0], [0.0, 0.0]])
    out = []
    for i in range(n):
        m = np.array([[1.0]])
        for k in range(n):
            m = np.kron(m, np.diag([1.0, -1.0]) if k < i else lower if k == i else np.eye(2))
        out.append(m)
    return out


def hubbard_dimer(t=1.0, U=4.0, mu=2.0):
    """Two sites, modes (0 up, 0 down, 1 up, 1 down): the operator and its
    matrix."""
    a = generate_noncommutative_variables("a", 4)
    ad, rules = fermion_rules(a)
    A = jordan_wigner(4)
    number = [ad[i] * a[i] for i in range(4)]
    N = [m.T @ m for m in A]
    H = -t * (ad[0] * a[2] + ad[2] * a[0] + ad[1] * a[3] + ad[3] * a[1]) + U * (
        number[0] * number[1] + number[2] * number[3]) - mu * sum(number)
    matrix = -t * (A[0].T @ A[2] + A[2].T @ A[0] + A[1].T @ A[3] + A[3].T @ A[1]) + U * (
        N[0] @ N[1] + N[2] @ N[3]) - mu * sum(N)
    return a, rules, H, matrix, {f"a({i})": m for i, m in enumerate(A)}


def majoranas(n):
    """n Majorana operators (n even): Hermitian, squares one, pairwise
    anticommuting, the later one moved right with a sign; their matrices
    from n / 2 fermionic modes."""
    g = generate_noncommutative_variables("g", n, hermitian=True)
    rules = {}
    for i in range(n):
        rules[g[i] * g[i]] = 1
        for j in range(i):
            rules[g[i] * g[j]] = -g[j] * g[i]
    matrices = {}
    for k, a in enumerate(jordan_wigner(n // 2)):
        matrices[f"g({2 * k})"] = a + a.T
        matrices[f"g({2 * k + 1})"] = 1j * (a.T - a)
    return g, rules, matrices


def operator_of(monomial, matrices, dim):
    """The matrix of a monomial, read from its text: the matrices of its
    operators, by name, adjoints marked with a dagger."""
    out = np.eye(dim, dtype=complex)
    for name, dagger in re.findall(r"([A-Za-z]+\(\d+\))(\^†)?", str(monomial)):
        m = matrices[name]
        out = out @ (m.conj().T if dagger else m)
    return out


def pauli_sites(n):
    ops = {p: generate_noncommutative_variables(p, n, hermitian=True) for p in "XYZ"}
    sites = [{p: ops[p][k] for p in "XYZ"} for k in range(n)]
    matrices = {f"{p}({k})": embed(n, {k: PAULI[p]}) for p in "XYZ" for k in range(n)}
    return [s[p] for s in sites for p in "XYZ"], pauli_rules(sites), matrices


def state_moments(psi, matrices):
    """The moment function of the state psi: monomial -> <psi| m |psi>."""
    return lambda m: psi.conj() @ operator_of(m, matrices, len(psi)) @ psi


def measure_moments(points, weights):
    """The moment function of a finite measure on points of C^n (commutative
    variables by index, `^*` the conjugate)."""

    def moment(m):
        total = 0j
        for point, weight in zip(points, weights):
            value = 1 + 0j
            for index, conjugate, exponent in re.findall(r"_\((\d+)\)(\^\*)?(?:\^(\d+))?", str(m)):
                z = point[int(index)]
                value *= (np.conj(z) if conjugate else z) ** int(exponent or 1)
            total += weight * value
        return total

    return moment


def matrix_at(matrix, moment_of):
    """A symbolic matrix with the moments put in."""
    table = matrix.position_table()
    moments = np.array([moment_of(m) for m in table["monomials"]], dtype=complex)
    ids, adjoint = np.asarray(table["moments"]), np.asarray(table["adjoint"]).astype(bool)
    coefficients = np.asarray(table["real"]) + 1j * np.asarray(table["imag"])
    out = np.zeros((matrix.size, matrix.size), dtype=complex)
    np.add.at(out, (np.asarray(table["rows"]), np.asarray(table["cols"])),
              np.where(adjoint, moments[ids].conj(), moments[ids]) * coefficients)
    return out


def gram_at_state(generators, middle, psi, matrices):
    """<psi| g_i^dagger middle g_j |psi>."""
    ops = [operator_of(g, matrices, len(psi)) @ psi for g in generators]
    return np.array([[gi.conj() @ middle @ gj for gj in ops] for gi in ops])


def conic_at(relaxation, moment_of, sense="minimize"):
    """The conic program of the relaxation at the point the moments give:
    the largest violation of its equality rows, the most negative slack of
    its inequality rows, the smallest eigenvalue of its blocks, and the
    objective value."""
    from kalvorin.sdp import to_conic

    problem = to_conic(relaxation, sense=sense)
    columns = problem._variables
    monomials = [m for keys in columns.keysets.values() for m in keys.monomials]
    y = np.array([moment_of(m) for m in monomials], dtype=complex)
    x = np.zeros(columns.count)
    x[columns.re] = y.real
    two = columns.im >= 0
    x[columns.im[two]] = y.imag[two]
    return {
        "equalities": float(np.abs(problem.A_eq @ x - problem.b_eq).max(initial=0.0)),
        "inequalities": float(np.minimum(problem.A_ineq @ x - problem.b_ineq, 0.0).min(initial=0.0)),
        "eigenvalue": min((float(np.linalg.eigvalsh(b.matrix(x)).min()) for b in problem.psd), default=0.0),
        "objective": float(problem.objective_sign * (problem.c @ x)),
    }
