"""Conic assembly of relaxations built by the engine: the program read
through the flat position tables agrees with the one read through the
sparse triples and with the matrices evaluated straight from their
definition; complex-valued relaxations with real data become real programs;
NaN and infinite data are refused, naming the constraint."""

import math
import warnings

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("scipy")

from kalvorin import sdp  # noqa: E402
from kalvorin.polynomials import generate_commutative_variables, generate_noncommutative_variables  # noqa: E402
from kalvorin.relaxations import get_relaxation  # noqa: E402

import literature as L  # noqa: E402


# ---------------------------------------------------------------------------
# Relaxations


def chsh_observables():
    A = generate_noncommutative_variables("A", 2, hermitian=True)
    B = generate_noncommutative_variables("B", 2, hermitian=True)
    rules = {a * a: 1 for a in A}
    for b in B:
        rules[b * b] = 1
        for a in A:
            rules[b * a] = a * b
    return A, B, rules


def real_commutative():
    x, y = generate_commutative_variables("x", 2, real=True)
    return get_relaxation(
        [x, y],
        2,
        x * y - 0.5 * x,
        operator_constraints=[1 - x * x - 2.5 * y * y >= 0, x - y == 0.25, 3 + 0 * x >= 0],
        moment_constraints=[x * y >= -0.75, y == 0.125],
    )


def complex_commutative():
    (z,) = generate_commutative_variables("z", 1)
    w = z.adjoint()
    return get_relaxation(
        [z],
        2,
        (1 - 2j) * z + (1 + 2j) * w,
        operator_constraints=[4 - z * w >= 0, (1j * z - 1j * w) * (1 + 0j) == 0.5],
        moment_constraints=[z * z == 0.25 + 0.5j, z * w >= 0.5],
    )


def real_noncommutative():
    A, B, rules = chsh_observables()
    objective = A[0] * B[0] + A[0] * B[1] + A[1] * B[0] - A[1] * B[1]
    return get_relaxation(A + B, 2, objective, substitutions=rules, operator_constraints=[1 - A[0] - 0.5 * B[1] >= 0])


def complex_noncommutative():
    (a,) = generate_noncommutative_variables("A", 1)
    (h,) = generate_noncommutative_variables("H", 1, hermitian=True)
    ad = a.adjoint()
    return get_relaxation(
        [a, h],
        2,
        (3 + 4j) * a + (3 - 4j) * ad + h,
        operator_constraints=[
            1 - ad * a >= 0,
            2j * (a * h - h * ad) + 1 >= 0,
            h * h - 0.5 + 0j == 0,
        ],
        moment_constraints=[a * h == 0.1 - 0.2j, h >= -1.0],
    )


def complex_with_real_data():
    A, B, rules = chsh_observables()
    objective = (1 + 0j) * (A[0] * B[0] + A[0] * B[1] + A[1] * B[0] - A[1] * B[1])
    return get_relaxation(
        A + B, 2, objective, substitutions=rules, operator_constraints=[1 - A[0] * A[1] - A[1] * A[0] >= 0]
    )


def two_indices():
    (a,) = generate_noncommutative_variables("A", 1, hermitian=True)
    (b,) = generate_noncommutative_variables("B", 1, hermitian=True, moment_matrix_id=2)
    return get_relaxation([a, b], 1, a + b, operator_constraints=[1 - b * b >= 0, 1 - a * a >= 0])


RELAXATIONS = {
    "real-commutative": real_commutative,
    "complex-commutative": complex_commutative,
    "real-noncommutative": real_noncommutative,
    "complex-noncommutative": complex_noncommutative,
    "complex-real-data": complex_with_real_data,
    "two-indices": two_indices,
}


class TriplesOnly:
    """A moment matrix seen only through `as_row_col_data_format`, as a
    relaxation from elsewhere would show it: the checked path reads it."""

    def __init__(self, matrix):
        self._matrix = matrix
        self.size = matrix.size

    def as_row_col_data_format(self):
        return self._matrix.as_row_col_data_format()

    def get_canonical(self, monomial):
        return self._matrix.get_canonical(monomial)


class ThroughTriples:
    def __init__(self, relaxation):
        self._relaxation = relaxation

    def __getattr__(self, name):
        value = getattr(self._relaxation, name)
        if name == "moment_matrices":
            return {k: TriplesOnly(m) for k, m in value.items()}
        if name.startswith("localising_moment_matrices"):
            return {k: [TriplesOnly(m) for m in group] for k, group in value.items()}
        return value


def texts(moments):
    return [(str(m), m.moment_matrix_id, re, im) for m, re, im in moments]


def dense_blocks(problem, x):
    return [block.matrix(x) for block in problem.psd]


# ---------------------------------------------------------------------------
# The vectorised path against the checked path and against the definition


@pytest.mark.parametrize("build", RELAXATIONS.values(), ids=RELAXATIONS.keys())
def test_tables_and_triples_assemble_the_same_program(build):
    relaxation = build()
    fast = sdp.to_conic(relaxation, sense="maximize")
    checked = sdp.to_conic(ThroughTriples(relaxation), sense="maximize")
    assert fast.num_variables == checked.num_variables and fast.real_data == checked.real_data
    assert texts(fast.moments) == texts(checked.moments)
    assert np.array_equal(fast.c, checked.c)
    for a, b in ((fast.A_eq, checked.A_eq), (fast.A_ineq, checked.A_ineq)):
        assert a.shape == b.shape and (a != b).nnz == 0
    assert np.array_equal(fast.b_eq, checked.b_eq) and np.array_equal(fast.b_ineq, checked.b_ineq)
    assert list(fast.eq_labels) == list(checked.eq_labels)
    assert list(fast.ineq_labels) == list(checked.ineq_labels)
    assert [(b.label, b.size, b.embedded) for b in fast.psd] == [(b.label, b.size, b.embedded) for b in checked.psd]
    x = np.random.default_rng(1).normal(size=fast.num_variables)
    for F, G in zip(dense_blocks(fast, x), dense_blocks(checked, x)):
        assert np.allclose(F, G, rtol=0, atol=1e-12)


def reference_matrix(matrix, values):
    """A matrix at the moment values: the sum over canonical monomials v of
    y(v) times the positions of v plus conj(y(v)) times its adjoint's."""
    out = np.zeros((matrix.size, matrix.size), dtype=complex)
    for monomial, (own, adjoint) in matrix.as_row_col_data_format().items():
        y = values[(monomial.moment_matrix_id, str(monomial))]
        for r, c, d in zip(*own):
            out[r, c] += d * y
        for r, c, d in zip(*(adjoint or ((), (), ()))):
            out[r, c] += d * np.conj(y)
    return out


@pytest.mark.parametrize("build", RELAXATIONS.values(), ids=RELAXATIONS.keys())
def test_blocks_are_the_matrices_at_the_moment_values(build):
    relaxation = build()
    problem = sdp.to_conic(relaxation, keep_imaginary=True)
    rng = np.random.default_rng(5)
    x = rng.normal(size=problem.num_variables)
    values = {}
    for monomial, re, im in problem.moments:
        values[(monomial.moment_matrix_id, str(monomial))] = x[re] + 1j * (x[im] if im is not None else 0.0)
    # Moment matrices first, then the localising matrices of the inequalities, by index.
    matrices = list(relaxation.moment_matrices.values())
    for group in relaxation.localising_moment_matrices_inequalities.values():
        matrices.extend(group)
    assert len(matrices) == len(problem.psd)
    for matrix, block in zip(matrices, problem.psd):
        M = reference_matrix(matrix, values)
        if block.embedded:
            M = np.block([[M.real, -M.imag], [M.imag, M.real]])
        else:
            assert np.abs(M.imag).max(initial=0) == 0
        assert np.allclose(block.matrix(x), M.real, rtol=0, atol=1e-12), block.label


def test_zero_localising_rows_are_the_entries_of_the_upper_triangle():
    relaxation = complex_commutative()
    problem = sdp.to_conic(relaxation)
    (matrix,) = relaxation.localising_moment_matrices_equalities[0]
    rows = [label for label in problem.eq_labels if label.startswith("localising matrix 0 of the operator equalities")]
    # One row per non-zero real or imaginary part of an entry on or above the diagonal.
    n = matrix.size
    rng = np.random.default_rng(2)
    x = rng.normal(size=problem.num_variables)
    values = {(m.moment_matrix_id, str(m)): x[re] + 1j * (x[im] if im is not None else 0.0) for m, re, im in problem.moments}
    M = reference_matrix(matrix, values)
    expected = []
    for part, name in ((M.real, "real"), (M.imag, "imaginary")):
        for i in range(n):
            for j in range(i, n):
                if part[i, j] != 0:
                    expected.append((f"localising matrix 0 of the operator equalities at index 0, {name} part of entry ({i}, {j})", part[i, j]))
    assert sorted(rows) == sorted(label for label, _ in expected)
    residual = dict(zip(problem.eq_labels, problem.A_eq @ x - problem.b_eq))
    for label, value in expected:
        assert residual[label] == pytest.approx(value, abs=1e-12)


# ---------------------------------------------------------------------------
# Complex-valued relaxations with real data


REAL_DATA = [
    ("chsh", lambda: L.chsh(2, True)[0], True),
    ("chsh-with-localising", complex_with_real_data, True),
    ("complex-objective", lambda: L.contraction(1)[0], False),
    ("complex-relaxation", complex_noncommutative, False),
    ("complex-right-side", lambda: with_moment_constraint(lambda a: a == 0.5 + 0.25j), False),
    ("imaginary-coefficient", lambda: with_moment_constraint(lambda a: 1j * a - 1j * a.adjoint() >= 0.5), False),
    ("imaginary-localising", lambda: with_operator_constraint(lambda a: 2 + 1j * a - 1j * a.adjoint() >= 0), False),
    ("real-constraints", lambda: with_moment_constraint(lambda a: a + a.adjoint() >= 0.5), True),
    ("real-relaxation", lambda: L.chsh(2)[0], True),
]


def contraction_with(moment_constraints=(), operator_constraints=()):
    (a,) = generate_noncommutative_variables("A", 1)
    ad = a.adjoint()
    return get_relaxation(
        [a],
        2,
        (1 + 0j) * (a + ad),
        operator_constraints=[1 - ad * a >= 0] + [c(a) for c in operator_constraints],
        moment_constraints=[c(a) for c in moment_constraints],
    )


def with_moment_constraint(constraint):
    return contraction_with(moment_constraints=[constraint])


def with_operator_constraint(constraint):
    return contraction_with(operator_constraints=[constraint])


@pytest.mark.parametrize("build, real_data", [r[1:] for r in REAL_DATA], ids=[r[0] for r in REAL_DATA])
def test_real_data_is_recognised(build, real_data):
    relaxation = build()
    problem = sdp.to_conic(relaxation)
    assert problem.real_data is real_data
    assert problem.is_real is relaxation.is_real
    embedded = any(block.embedded for block in problem.psd)
    has_imaginary_columns = any(im is not None for _, _, im in problem.moments)
    assert embedded is has_imaginary_columns is (not real_data)
    if not relaxation.is_real:
        kept = sdp.to_conic(relaxation, keep_imaginary=True)
        assert not kept.real_data
        assert kept.num_variables > problem.num_variables or not real_data


def solve_keeping_imaginary_parts(monkeypatch, relaxation, sense):
    import kalvorin.sdp.solving as solving

    original = solving.to_conic
    monkeypatch.setattr(solving, "to_conic", lambda r, **kw: original(r, keep_imaginary=True, **kw))
    try:
        return sdp.solve(relaxation, sense=sense)
    finally:
        monkeypatch.setattr(solving, "to_conic", original)


@pytest.mark.parametrize(
    "build, sense, value",
    [
        (lambda: L.chsh(2, True)[0], "maximize", 2 * math.sqrt(2)),
        (lambda: contraction_with(), "maximize", 2.0),
        (lambda: with_moment_constraint(lambda a: a + a.adjoint() <= 1.5), "maximize", 1.5),
        (lambda: with_operator_constraint(lambda a: a + a.adjoint() + 0.5 >= 0), "minimize", -0.5),
    ],
    ids=["chsh", "contraction", "moment-constraint", "operator-constraint"],
)
def test_real_data_solves_to_the_complex_optimum(monkeypatch, build, sense, value):
    relaxation = build()
    real = sdp.solve(relaxation, sense=sense).raise_for_status()
    assert real.problem.real_data and not any(block.embedded for block in real.problem.psd)
    full = solve_keeping_imaginary_parts(monkeypatch, relaxation, sense).raise_for_status()
    assert not full.problem.real_data and any(block.embedded for block in full.problem.psd)
    assert real.value == pytest.approx(value, abs=1e-7)
    assert full.value == pytest.approx(value, abs=1e-7)
    # Non-real moments come out complex with a zero imaginary part, real ones as floats.
    kinds = set()
    for monomial, moment in real.moments.items():
        _, _, is_real = relaxation.moment_matrices[monomial.moment_matrix_id].get_canonical(monomial)
        if is_real:
            assert isinstance(moment, float)
        else:
            assert isinstance(moment, complex) and moment.imag == 0.0
        kinds.add(is_real)
    assert kinds == {True, False}
    assert real.moment_matrix(0).dtype == complex


def test_sdpa_file_of_real_data_holds_real_blocks(tmp_path):
    relaxation = complex_with_real_data()
    path = tmp_path / "chsh.dat-s"
    problem = sdp.write_sdpa(relaxation, path, sense="maximize")
    data = sdp.read_sdpa(path)
    assert data.block_sizes[:2] == [block.size for block in problem.psd] == [13, 5]
    assert "imaginary parts 0" in path.read_text().splitlines()[2]
    x = np.random.default_rng(4).normal(size=problem.num_variables)
    for block, slack in zip(problem.psd, data.slack(x)):
        assert np.allclose(slack, block.matrix(x), atol=1e-12)


# ---------------------------------------------------------------------------
# NaN and infinite data


def x_relaxation(objective=None, **kwargs):
    x, y = generate_commutative_variables("x", 2, real=True)
    level = kwargs.pop("level", 1)
    built = {k: [c(x, y) for c in v] for k, v in kwargs.items()}
    return get_relaxation([x, y], level, x + y if objective is None else objective(x, y), **built)


NAN, INF = math.nan, math.inf
NOT_FINITE = [
    (
        "equality-right-side",
        lambda: x_relaxation(moment_constraints=[lambda x, y: x == NAN]),
        "moment equality 0 has a right-hand side that is not a finite number: x_(0) == (nan+0j)",
    ),
    (
        "inequality-right-side",
        lambda: x_relaxation(moment_constraints=[lambda x, y: x + y >= INF]),
        "moment inequality 0 has a right-hand side that is not a finite number: x_(0) + x_(1) >= inf",
    ),
    (
        "normalisation",
        lambda: x_relaxation(normalization_constraints=[lambda x, y: 1 + 0 * x == NAN]),
        "moment equality 0 has a right-hand side that is not a finite number",
    ),
    (
        "complex-right-side",
        lambda: x_relaxation(moment_constraints=[lambda x, y: x == complex(1.0, NAN)]),
        "moment equality 0 has a right-hand side that is not a finite number: x_(0) == (1+nanj)",
    ),
    (
        "moment-constraint-coefficient",
        lambda: x_relaxation(moment_constraints=[lambda x, y: NAN * x + y >= 0]),
        "moment inequality 0 has a coefficient that is not a finite number",
    ),
    (
        "localising-inequality",
        lambda: x_relaxation(level=2, operator_constraints=[lambda x, y: 1 - INF * x * x >= 0]),
        r"localising matrix 0 of the operator inequalities at index 0 \(1 - inf \* x_\(0\)\^2 >= 0\) has a "
        "coefficient that is not a finite number",
    ),
    (
        "localising-equality",
        lambda: x_relaxation(level=2, operator_constraints=[lambda x, y: x >= 0, lambda x, y: x * y == NAN]),
        r"localising matrix 0 of the operator equalities at index 0 \(.*\) has a coefficient that is not a finite",
    ),
]


@pytest.mark.parametrize("build, message", [c[1:] for c in NOT_FINITE], ids=[c[0] for c in NOT_FINITE])
def test_not_finite_data_is_refused_before_solving_and_writing(monkeypatch, tmp_path, build, message):
    relaxation = build()
    for name in list(sdp._BACKENDS):
        monkeypatch.setitem(sdp._BACKENDS, name, lambda *a, **k: pytest.fail("a solver ran"))
    pattern = message if "\\" in message else message.replace("(", r"\(").replace(")", r"\)").replace("+", r"\+")
    with pytest.raises(ValueError, match=pattern) as caught:
        sdp.solve(relaxation)
    assert isinstance(caught.value, sdp.UnsupportedRelaxationError)
    path = tmp_path / "out.dat-s"
    with pytest.raises(ValueError, match=pattern):
        sdp.write_sdpa(relaxation, path)
    assert not path.exists()


def test_not_finite_objective_is_refused():
    # The engine refuses such an objective itself (it is not Hermitian); a
    # relaxation from elsewhere meets the assembly's check.
    from test_sdp import X, Poly, scalar_problem

    relaxation = scalar_problem(objective=Poly({X: (INF, None)}, text="inf x"))
    with pytest.raises(ValueError, match="the objective has a coefficient that is not a finite number"):
        sdp.to_conic(relaxation)


# ---------------------------------------------------------------------------
# What the engine does not guarantee


def test_localising_matrix_of_a_non_hermitian_constraint_is_refused():
    (a,) = generate_noncommutative_variables("A", 1)
    relaxation = get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()), operator_constraints=[(1 + 0j) * a >= 0])
    with pytest.raises(sdp.UnsupportedRelaxationError, match=r"operator inequalities at index 0 \(A\(0\) >= 0\) is not Hermitian"):
        sdp.to_conic(relaxation)


def test_moment_lookups_use_the_engine_keys():
    relaxation = real_noncommutative()
    problem = sdp.to_conic(relaxation)
    variables = problem._variables
    for monomial, re, im in problem.moments[::7]:
        moment = variables.get(monomial)
        assert (moment.re, moment.im, str(moment.monomial)) == (re, im, str(monomial))
    (a,) = generate_noncommutative_variables("Z", 1, hermitian=True)
    assert variables.get(a) is None
