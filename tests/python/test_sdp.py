"""Unit tests of the solver bridge on relaxations built by hand.

The fakes below expose the getters of a relaxation object with data written
out in the tests, for problems whose answers are known in closed form, so
these tests need neither `get_relaxation` nor any engine behaviour."""

import math
import sys

import pytest

from kalvorin import sdp


def needs(*modules):
    for module in modules:
        pytest.importorskip(module)


# ---------------------------------------------------------------------------
# Fakes


class Mono:
    """A canonical monomial: a name and a moment matrix index."""

    def __init__(self, name, index=0, hash_value=None):
        self.name, self.moment_matrix_id = name, index
        self._hash = hash((name, index)) if hash_value is None else hash_value

    def __str__(self):
        return self.name

    __repr__ = __str__

    def __hash__(self):
        return self._hash


def triple(positions):
    items = sorted(positions.items())
    return [i for (i, _), _ in items], [j for (_, j), _ in items], [v for _, v in items]


class Matrix:
    """`entries`: {monomial: (positions, adjoint positions or None)}, each
    positions a dict {(row, col): coefficient}."""

    def __init__(self, size, entries, canonical=None):
        self.size, self.entries, self.canonical = size, entries, canonical or {}

    def as_row_col_data_format(self):
        return {m: (triple(p), None if a is None else triple(a)) for m, (p, a) in self.entries.items()}

    def get_canonical(self, monomial):
        if monomial in self.entries:
            return monomial, False, self.entries[monomial][1] is None
        if monomial in self.canonical:
            return self.canonical[monomial]
        raise KeyError(f"Couldn't find monomial {monomial} or its adjoint in the moment matrix.")


class Poly:
    """A polynomial of moments given by its split into real and imaginary
    parts, {canonical monomial: (first, second or None)}."""

    def __init__(self, real, imag=None, text="p", error=None):
        self.real, self.imag, self.text, self.error = real, imag, text, error

    def as_dict(self):
        return dict(self.real)

    def __str__(self):
        return self.text


class Relaxation:
    def __init__(
        self,
        matrices,
        objective,
        *,
        is_real=True,
        inequalities=None,
        equalities=None,
        moment_equalities=(),
        moment_inequalities=(),
    ):
        self.is_real = is_real
        self.moment_matrices = matrices
        self.objective = objective
        self.localising_moment_matrices_inequalities = inequalities or {k: [] for k in matrices}
        self.localising_moment_matrices_equalities = equalities or {k: [] for k in matrices}
        self.moment_equalities = list(moment_equalities)
        self.moment_inequalities = list(moment_inequalities)

    def split_into_real_and_imaginary_parts(self, polynomial):
        if polynomial.error:
            raise ValueError(polynomial.error)
        return dict(polynomial.real), None if polynomial.imag is None else dict(polynomial.imag)


# min x2 - 2x over the moment matrix [[1, x], [x, x2]] (one real variable).
I, X, X2 = Mono("1"), Mono("x"), Mono("x^2")


def scalar_problem(**kwargs):
    moment = Matrix(2, {I: ({(0, 0): 1.0}, None), X: ({(0, 1): 1.0, (1, 0): 1.0}, None), X2: ({(1, 1): 1.0}, None)})
    normalisation = (Poly({I: (1.0, None)}, text="1"), 1.0)
    kwargs["moment_equalities"] = [normalisation] + list(kwargs.get("moment_equalities", ()))
    objective = kwargs.pop("objective", Poly({X2: (1.0, None), X: (-2.0, None)}, text="x^2 - 2x"))
    return Relaxation({0: moment}, objective, **kwargs)


def x_minus(c):
    """The 1x1 localising matrix of x - c at level 0."""
    return Matrix(1, {X: ({(0, 0): 1.0}, None), I: ({(0, 0): -c}, None)})


# A Hermitian moment matrix [[1, z], [conj z, w]] with z non-real, the
# localising constraint 1 - w >= 0 and the objective 2 Re((3 + 4i) z):
# its maximum is 10, at z = (3 - 4i) / 5 and w = 1.
Z, ZD, W = Mono("z"), Mono("z'"), Mono("w")


def complex_problem(**kwargs):
    moment = Matrix(
        2,
        {
            I: ({(0, 0): 1.0 + 0j}, None),
            Z: ({(0, 1): 1.0 + 0j}, {(1, 0): 1.0 + 0j}),
            W: ({(1, 1): 1.0 + 0j}, None),
        },
        canonical={ZD: (Z, True, False)},
    )
    one_minus_w = Matrix(1, {I: ({(0, 0): 1.0 + 0j}, None), W: ({(0, 0): -1.0 + 0j}, None)})
    kwargs["moment_equalities"] = [(Poly({I: (1.0, None)}), 1.0 + 0j)] + list(kwargs.get("moment_equalities", ()))
    inequalities = {0: [one_minus_w] + kwargs.pop("extra_inequalities", [])}
    # (3 + 4i) z + (3 - 4i) conj z = 6 Re z - 8 Im z
    objective = Poly({Z: (6.0, -8.0)}, text="(3+4i) z + (3-4i) z'")
    return Relaxation({0: moment}, objective, is_real=False, inequalities=inequalities, **kwargs)


def trace_problem(C):
    """min tr(C X) subject to tr X = 1 and X PSD, one moment per entry of the
    upper triangle (non-real off the diagonal when C is complex): the
    optimum is the smallest eigenvalue of C."""
    n = C.shape[0]
    complex_data = bool((C.imag != 0).any())
    entries, real, trace = {}, {}, {}
    for i in range(n):
        for j in range(i, n):
            m = Mono(f"X{i}{j}")
            if i == j:
                entries[m] = ({(i, i): 1.0}, None)
                real[m] = (float(C[i, i].real), None)
                trace[m] = (1.0, None)
            elif complex_data:
                entries[m] = ({(i, j): 1.0}, {(j, i): 1.0})
                # C_ji X_ij + C_ij conj(X_ij) = 2 Re(C_ji X_ij)
                real[m] = (2 * C[j, i].real, -2 * C[j, i].imag)
            else:
                entries[m] = ({(i, j): 1.0, (j, i): 1.0}, None)
                real[m] = (2 * float(C[i, j].real), None)
    return Relaxation(
        {0: Matrix(n, entries)},
        Poly(real),
        is_real=not complex_data,
        moment_equalities=[(Poly(trace), 1.0)],
    )


# ---------------------------------------------------------------------------
# Vectorised triangles


@pytest.mark.parametrize(
    "order, documented",
    [
        # Clarabel: upper triangle, column by column.
        ("clarabel", lambda n: [(i, j) for j in range(n) for i in range(j + 1)]),
        # SCS: lower triangle, column by column (given here as (row <= col)).
        ("scs", lambda n: [(j, i) for j in range(n) for i in range(j, n)]),
    ],
)
def test_triangle_index_follows_the_solver_order(order, documented):
    for n in (1, 2, 5):
        assert [sdp.triangle_index(i, j, n, order) for i, j in documented(n)] == list(range(n * (n + 1) // 2))


@pytest.mark.parametrize("order", ["clarabel", "scs"])
def test_svec_turns_trace_products_into_dot_products(order):
    needs("numpy", "scipy")
    import numpy as np

    rng = np.random.default_rng(7)
    n = 4
    vectors = []
    for _ in range(2):
        M = rng.normal(size=(n, n))
        M = M + M.T
        rows, cols = np.nonzero(np.ones((n, n)))
        block = sdp.PsdBlock("M", n, rows, cols, np.zeros(n * n, dtype=np.int64), M[rows, cols], False)
        vectors.append((M, sdp.svec(block, order, 1).toarray()[:, 0]))
    (A, a), (B, b) = vectors
    assert a @ b == pytest.approx(np.trace(A @ B), rel=1e-12)


@pytest.mark.parametrize("solver", ["clarabel", "scs"])
@pytest.mark.parametrize("hermitian", [False, True])
def test_trace_minimum_is_the_smallest_eigenvalue(solver, hermitian):
    needs("numpy", "scipy", solver)
    import numpy as np

    rng = np.random.default_rng(3)
    C = rng.normal(size=(4, 4)) + (1j * rng.normal(size=(4, 4)) if hermitian else 0)
    C = C + C.conj().T
    result = sdp.solve(trace_problem(C), solver=solver).raise_for_status()
    tol = 1e-7 if solver == "clarabel" else 1e-5
    assert result.value == pytest.approx(np.linalg.eigvalsh(C)[0], abs=tol)
    block = result.problem.psd[0]
    assert (block.size, block.embedded) == ((8, True) if hermitian else (4, False))


def test_real_embedding_layout():
    needs("numpy", "scipy")
    import numpy as np

    C = np.array([[2.0, 1 - 1j], [1 + 1j, 3.0]])
    problem = sdp.to_conic(trace_problem(C))
    x = np.arange(1.0, problem.num_variables + 1)
    M = np.zeros((2, 2), dtype=complex)
    for monomial, re, im in problem.moments:
        i, j = int(monomial.name[1]), int(monomial.name[2])
        value = x[re] + 1j * (x[im] if im is not None else 0.0)
        M[i, j] = value
        M[j, i] = np.conj(value)
    assert np.allclose(problem.psd[0].matrix(x), np.block([[M.real, -M.imag], [M.imag, M.real]]))


# ---------------------------------------------------------------------------
# Hand-built relaxations with known optima


@pytest.mark.parametrize(
    "sense, extra, value, x",
    [
        ("minimize", {}, -1.0, 1.0),
        ("maximize", {"objective": Poly({X2: (-1.0, None), X: (2.0, None)})}, 1.0, 1.0),
        ("minimize", {"inequalities": {0: [x_minus(2.0)]}}, 0.0, 2.0),
        ("minimize", {"equalities": {0: [x_minus(3.0)]}}, 3.0, 3.0),
        ("minimize", {"moment_inequalities": [(Poly({X: (1.0, None)}), 2.0)]}, 0.0, 2.0),
        ("minimize", {"moment_equalities": [(Poly({X: (1.0, None)}), 3.0)]}, 3.0, 3.0),
    ],
    ids=["free", "maximize", "localising-inequality", "localising-equality", "moment-inequality", "moment-equality"],
)
def test_scalar_problem(sense, extra, value, x):
    needs("numpy", "scipy", "clarabel")
    result = sdp.solve(scalar_problem(**extra), sense=sense)
    assert result.status == "optimal" and result.ok
    assert result.value == pytest.approx(value, abs=1e-7)
    # The optimum is quadratic in the minimiser, so it is known to sqrt(tolerance).
    assert result.moments[X] == pytest.approx(x, abs=1e-3)
    assert isinstance(result.moments[X], float)
    assert result.moment_matrix(0)[0, 1] == pytest.approx(x, abs=1e-3)
    assert result.solve_time >= 0 and result.solver == "clarabel" and result.sense == sense


def test_complex_problem_reaches_the_modulus_bound():
    needs("numpy", "scipy", "clarabel")
    result = sdp.solve(complex_problem(), sense="maximize").raise_for_status()
    assert result.value == pytest.approx(10.0, rel=1e-7)
    assert result.moments[Z] == pytest.approx(0.6 - 0.8j, abs=1e-3)
    assert isinstance(result.moments[Z], complex) and isinstance(result.moments[W], float)
    # The adjoint's moment is the conjugate of the canonical one.
    assert result.moment(ZD) == pytest.approx(0.6 + 0.8j, abs=1e-3)
    assert result.moment(Z) == pytest.approx(0.6 - 0.8j, abs=1e-3)
    assert result.expectation(Poly({Z: (6.0, -8.0)})) == pytest.approx(10.0, rel=1e-6)
    assert result.moment_matrix(0)[1, 0] == pytest.approx(0.6 + 0.8j, abs=1e-3)


@pytest.mark.parametrize(
    "extra, value",
    [
        # 1x1 zero localising matrix i z - i conj z = -2 Im z: z must be real, 6 Re z <= 6.
        ({"equalities": {0: [Matrix(1, {Z: ({(0, 0): 1j}, {(0, 0): -1j})})]}}, 6.0),
        # <z> = 0.3 + 0.4i: both rows of a complex moment equality.
        ({"moment_equalities": [(Poly({Z: (1.0, 0.0)}, {Z: (0.0, 1.0)}), 0.3 + 0.4j)]}, 6 * 0.3 - 8 * 0.4),
        # <(1 + 2i) w> = 0.5 + 1i: the imaginary row holds the real moment w with no second number.
        ({"moment_equalities": [(Poly({W: (1.0, None)}, {W: (2.0, None)}), 0.5 + 1j)]}, 10 * math.sqrt(0.5)),
        # Re <z> >= 0.8, with an imaginary part that must vanish: Im z = 0, z = 1.
        ({"moment_inequalities": [(Poly({Z: (1.0, 0.0)}, {Z: (0.0, 1.0)}), 0.8)]}, 6.0),
    ],
    ids=["zero-localising", "moment-equality", "imaginary-of-real-moment", "moment-inequality"],
)
def test_complex_constraints(extra, value):
    needs("numpy", "scipy", "clarabel")
    result = sdp.solve(complex_problem(**extra), sense="maximize").raise_for_status()
    assert result.value == pytest.approx(value, rel=1e-6)


def test_inconsistent_real_and_imaginary_rows_are_infeasible():
    needs("numpy", "scipy", "clarabel")
    # <(1 + i) w> = 0.5 + 0.7i asks Re = w = 0.5 and Im = w = 0.7.
    bad = (Poly({W: (1.0, None)}, {W: (1.0, None)}), 0.5 + 0.7j)
    result = sdp.solve(complex_problem(moment_equalities=[bad]), sense="maximize")
    assert result.status == "infeasible" and result.value == -math.inf
    assert result.moments is None


# ---------------------------------------------------------------------------
# Statuses and errors


def test_infeasible_status_is_reported_and_raised():
    needs("numpy", "scipy", "clarabel")
    relaxation = scalar_problem(
        moment_equalities=[(Poly({X: (1.0, None)}), 3.0)],
        moment_inequalities=[(Poly({X: (1.0, None)}), 4.0)],
    )
    result = sdp.solve(relaxation)
    assert result.status == "infeasible" and result.value == math.inf and result.moments is None
    with pytest.raises(sdp.SolverError, match="infeasible") as caught:
        result.raise_for_status()
    assert caught.value.status == "infeasible" and caught.value.result is result
    with pytest.raises(sdp.SolverError, match="no moment values"):
        result.moment(X)


def test_unbounded_status():
    needs("numpy", "scipy", "clarabel")
    result = sdp.solve(scalar_problem(objective=Poly({X2: (1.0, None)})), sense="maximize")
    assert result.status == "unbounded" and result.value == math.inf
    with pytest.raises(sdp.SolverError, match="unbounded"):
        result.raise_for_status()


def test_optimum_that_misses_a_linear_row_is_not_passed_off_as_optimal(monkeypatch):
    needs("numpy", "scipy", "clarabel")
    import numpy as np

    # What a solver returns when it drifts far out on a weakly unbounded
    # problem: "Solved", with the normalisation <1> = 1 missed.
    def drifted(problem, options):
        x = np.zeros(problem.num_variables)
        x[[re for m, re, _ in problem.moments if m is I]] = 0.84
        return "optimal", "Solved", x, 0.0, 30

    monkeypatch.setitem(sdp._BACKENDS, "clarabel", drifted)
    result = sdp.solve(scalar_problem())
    assert result.status == "optimal_inaccurate"
    assert "moment equality 0 (real part) is violated by 0.16" in result.message
    with pytest.raises(sdp.SolverError, match="optimal_inaccurate"):
        result.raise_for_status()
    assert result.raise_for_status(allow_inaccurate=True) is result


def test_constraint_without_moments_is_infeasible_without_running_the_solver(monkeypatch):
    needs("numpy", "scipy", "clarabel")
    monkeypatch.setitem(sdp._BACKENDS, "clarabel", lambda *a: pytest.fail("solver ran"))
    empty = (Poly({}, text="0"), 2.0)
    result = sdp.solve(scalar_problem(moment_equalities=[empty]))
    assert result.status == "infeasible" and "moment equality 1 (real part) reads 0 == 2.0" in result.message


def test_iteration_limit_leaves_no_moments():
    needs("numpy", "scipy", "clarabel")
    result = sdp.solve(complex_problem(), sense="maximize", max_iter=1)
    assert result.status == "iteration_limit" and math.isnan(result.value) and result.moments is None
    with pytest.raises(sdp.SolverError, match="iteration_limit"):
        result.raise_for_status()


def test_solver_exception_becomes_solver_error(monkeypatch):
    needs("numpy", "scipy", "clarabel")
    import clarabel

    def broken(*args):
        raise RuntimeError("factorisation exploded")

    monkeypatch.setattr(clarabel, "DefaultSolver", broken)
    with pytest.raises(sdp.SolverError, match="clarabel failed: factorisation exploded"):
        sdp.solve(scalar_problem())


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"sense": "max"}, ValueError, "sense must be 'minimize' or 'maximize'"),
        ({"solver": "mosek"}, ValueError, "unknown solver 'mosek'"),
        ({"no_such_setting": 1}, ValueError, "unknown Clarabel setting 'no_such_setting'"),
        ({"form": "gram"}, ValueError, "form must be 'dual', 'primal' or None"),
        ({"form": "dual", "solver": "scs"}, ValueError, "form='dual' is offered by the clarabel and qics backends"),
        ({"tolerance": -1.0}, ValueError, "tolerance must be a positive number"),
    ],
)
def test_bad_arguments(kwargs, error, message):
    needs("numpy", "scipy", "clarabel")
    with pytest.raises(error, match=message):
        sdp.solve(scalar_problem(), **kwargs)


@pytest.mark.parametrize("missing", ["clarabel", "numpy", "scipy.sparse"])
def test_missing_package_names_the_extra(monkeypatch, missing):
    # Runs without the solve extra too (PyPy, where it has no wheels): the
    # check comes before any solving, and where numpy and scipy are missing
    # the automatic choice names the solver it needs next as well.
    monkeypatch.setitem(sys.modules, missing, None)
    with pytest.raises(sdp.SolverNotInstalledError, match=r"pip install numpy scipy clarabel scs") as caught:
        sdp.solve(scalar_problem())
    assert f"'{missing.split('.')[0]}'" in str(caught.value) and isinstance(caught.value, ImportError)


@pytest.mark.parametrize("implementation", ["cpython", "pypy"])
def test_missing_package_message_says_what_works_without_wheels(monkeypatch, implementation):
    # On PyPy the solve extra would have to compile scipy: the message says
    # what to do instead, and only there.
    monkeypatch.setitem(sys.modules, "scipy.sparse", None)
    monkeypatch.setattr(sys.implementation, "name", implementation)
    with pytest.raises(sdp.SolverNotInstalledError) as caught:
        sdp.write_sdpa(scalar_problem(), "unused")
    assert ("no wheels for PyPy" in str(caught.value)) == (implementation == "pypy")


def test_scs_missing_names_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "scs", None)
    with pytest.raises(sdp.SolverNotInstalledError, match=r"'scs'.*pip install numpy scipy clarabel scs.*pip install scs"):
        sdp.solve(scalar_problem(), solver="scs")


def test_importing_the_package_needs_no_solver_packages(run_fresh):
    out = run_fresh(
        """
        import sys
        for name in ("numpy", "scipy", "clarabel", "scs"):
            sys.modules[name] = None
        import kalvorin, kalvorin.sdp
        try:
            kalvorin.sdp.write_sdpa(object(), "unused")
        except kalvorin.sdp.SolverNotInstalledError as exc:
            print("missing:", exc)
        """
    )
    assert "missing:" in out and "numpy" in out


def test_not_a_relaxation():
    needs("numpy", "scipy", "clarabel")
    with pytest.raises(TypeError, match="expected a relaxation returned by kalvorin.get_relaxation"):
        sdp.solve(object())


def _with(relaxation, **attributes):
    for name, value in attributes.items():
        setattr(relaxation, name, value)
    return relaxation


UNSUPPORTED = [
    (
        "unknown-localising-monomial",
        lambda: scalar_problem(inequalities={0: [Matrix(1, {Mono("y"): ({(0, 0): 1.0}, None)})]}),
        "localising matrix 0 of the operator inequalities at index 0 uses the monomial y, which is not a canonical",
    ),
    (
        "localising-realness",
        lambda: complex_problem(extra_inequalities=[Matrix(1, {Z: ({(0, 0): 1.0}, None)})]),
        "localising matrix 1 of the operator inequalities at index 0 treats the moment of z as real",
    ),
    (
        "localising-without-moment-matrix",
        lambda: scalar_problem(equalities={0: [], 3: [x_minus(1.0)]}),
        "operator equalities at index 3 have no moment matrix",
    ),
    (
        "not-hermitian",
        lambda: scalar_problem(inequalities={0: [Matrix(2, {X: ({(0, 1): 1.0}, None)})]}),
        "localising matrix 0 of the operator inequalities at index 0 is not Hermitian",
    ),
    (
        "position-out-of-range",
        lambda: scalar_problem(inequalities={0: [Matrix(1, {X: ({(0, 1): 1.0, (1, 0): 1.0}, None)})]}),
        "has a position outside its size 1",
    ),
    (
        "not-finite",
        lambda: scalar_problem(inequalities={0: [x_minus(math.nan)]}),
        "has a coefficient that is not a finite number",
    ),
    (
        "objective-imaginary",
        lambda: scalar_problem(objective=Poly({X: (1.0, None)}, {X: (1.0, None)}, text="(1+i) x")),
        r"the objective \(\(1\+i\) x\) has an imaginary part",
    ),
    (
        "objective-unknown-monomial",
        lambda: scalar_problem(objective=Poly({Mono("y"): (1.0, None)})),
        "the objective uses the monomial y, which is not a canonical monomial",
    ),
    (
        "engine-split-failure",
        lambda: scalar_problem(
            moment_inequalities=[(Poly({}, text="x^3", error="Couldn't find monomial x^3 or its adjoint"), 0.0)]
        ),
        r"moment inequality 0 \(x\^3\) cannot be expressed .*Couldn't find monomial x\^3.*raise the level",
    ),
    (
        "imaginary-part-of-real-moment",
        lambda: scalar_problem(moment_equalities=[(Poly({X: (1.0, 2.0)}), 1.0)]),
        "moment equality 1 gives the real moment of x an imaginary part",
    ),
    (
        "indistinguishable-monomials",
        lambda: Relaxation(
            {0: Matrix(1, {Mono("a", 0, 5): ({(0, 0): 1.0}, None), Mono("a", 0, 5): ({(0, 0): 1.0}, None)})},
            Poly({}),
        ),
        "cannot be told apart",
    ),
    (
        "wrong-index",
        lambda: Relaxation({0: Matrix(1, {Mono("a", 1): ({(0, 0): 1.0}, None)})}, Poly({})),
        "the moment matrix at index 0 has the canonical monomial a of moment matrix index 1",
    ),
    ("no-moment-matrix", lambda: Relaxation({}, Poly({})), "has no moment matrix"),
]


@pytest.mark.parametrize("build, message", [u[1:] for u in UNSUPPORTED], ids=[u[0] for u in UNSUPPORTED])
def test_unsupported_relaxations_say_what(build, message):
    needs("numpy", "scipy")
    with pytest.raises(sdp.UnsupportedRelaxationError, match=message):
        sdp.to_conic(build())


def test_moment_values_lookup_does_not_rely_on_equality():
    # Two monomials with the same hash must stay apart (engine monomials
    # compare equal whenever their hashes collide).
    class AlwaysEqual(Mono):
        def __eq__(self, other):
            return True

        __hash__ = Mono.__hash__

    a, b = AlwaysEqual("a", 0, 1), AlwaysEqual("b", 0, 1)
    values = sdp.MomentValues([(a, 1.0), (b, 2.0)])
    assert (values[a], values[b], len(values), list(values)) == (1.0, 2.0, 2, [a, b])
    with pytest.raises(KeyError):
        values[AlwaysEqual("c", 0, 1)]


# ---------------------------------------------------------------------------
# SDPA export


def _dense(matrix, x, columns):
    """The matrix of a fake at the values x (dict monomial -> complex)."""
    import numpy as np

    out = np.zeros((matrix.size, matrix.size), dtype=complex)
    for monomial, (own, adjoint) in matrix.entries.items():
        for (i, j), v in own.items():
            out[i, j] += v * x[monomial]
        for (i, j), v in (adjoint or {}).items():
            out[i, j] += v * np.conj(x[monomial])
    return out


@pytest.mark.parametrize("sense", ["minimize", "maximize"])
def test_sdpa_round_trip_real(tmp_path, sense):
    needs("numpy", "scipy")
    import numpy as np

    relaxation = scalar_problem(
        inequalities={0: [x_minus(2.0)]},
        moment_inequalities=[(Poly({X: (1.0, None)}), 2.5)],
    )
    path = tmp_path / "scalar.dat-s"
    problem = sdp.write_sdpa(relaxation, path, sense=sense)
    data = sdp.read_sdpa(path)
    assert data.block_sizes == [2, 1, -3]  # moment, localising, 2 normalisation rows + 1 inequality
    columns = {m: re for m, re, _ in problem.moments}
    x = {I: 1.25, X: -0.5, X2: 3.0}
    vector = np.zeros(3)
    for m, value in x.items():
        vector[columns[m]] = value
    sign = 1 if sense == "minimize" else -1
    assert data.c @ vector == pytest.approx(sign * (x[X2] - 2 * x[X]))
    moment, localising, linear = data.slack(vector)
    assert np.allclose(moment, _dense(relaxation.moment_matrices[0], x, columns).real)
    assert np.allclose(localising, [[x[X] - 2 * x[I]]])
    assert sorted(np.diag(linear)) == pytest.approx(sorted([x[I] - 1, 1 - x[I], x[X] - 2.5]))


def test_sdpa_round_trip_complex_uses_the_real_embedding(tmp_path):
    needs("numpy", "scipy")
    import numpy as np

    relaxation = complex_problem()
    path = tmp_path / "complex.dat-s"
    problem = sdp.write_sdpa(relaxation, path, sense="maximize")
    data = sdp.read_sdpa(path)
    assert data.block_sizes == [4, 1, -2]
    x = {I: 1.0, Z: 0.25 - 0.75j, W: 0.5}
    vector = np.zeros(problem.num_variables)
    for m, re, im in problem.moments:
        vector[re] = x[m].real
        if im is not None:
            vector[im] = x[m].imag
    M = _dense(relaxation.moment_matrices[0], x, None)
    moment, localising, _ = data.slack(vector)
    assert np.allclose(moment, np.block([[M.real, -M.imag], [M.imag, M.real]]))
    assert np.allclose(localising, [[1 - x[W]]])
    assert data.c @ vector == pytest.approx(-(6 * x[Z].real - 8 * x[Z].imag))


def test_read_sdpa_accepts_decorated_headers(tmp_path):
    needs("numpy")
    import numpy as np

    path = tmp_path / "decorated.dat-s"
    path.write_text(
        '"a hand-written problem\n'
        "2 = m\n"
        "2 = blocks\n"
        "{2, -1}\n"
        "(1.5, -2)\n"
        "0 1 1 1 -3\n"
        "1 1 1 2 4\n"
        "1 1 2 1 0.5\n"
        "2 2 1 1 7e-1\n"
    )
    data = sdp.read_sdpa(path)
    assert data.block_sizes == [2, -1] and list(data.c) == [1.5, -2.0]
    assert np.array_equal(data.matrix(1, 1), [[0, 4.5], [4.5, 0]])
    assert np.array_equal(data.matrix(0, 1), [[-3, 0], [0, 0]])
    assert np.array_equal(data.matrix(2, 2), [[0.7]])


@pytest.mark.parametrize(
    "entry, message",
    [("1 1 1 2", "malformed entry"), ("3 1 1 1 1.0", "out of range"), ("1 2 3 3 1.0", "out of range"), ("1 2 1 2 1.0", "off-diagonal entry in a diagonal block")],
)
def test_read_sdpa_rejects_bad_entries(tmp_path, entry, message):
    needs("numpy")
    path = tmp_path / "bad.dat-s"
    path.write_text(f"2\n2\n2 -2\n1 1\n{entry}\n")
    with pytest.raises(ValueError, match=message):
        sdp.read_sdpa(path)
