"""Problems from the literature with published optimal values, solved end to
end through the default path; the facial reduction, the statuses from the
package's own residuals, the warnings, the dual data and the choice of a
backend by size.

Where each value comes from:
- CHSH: Tsirelson's bound 2 sqrt 2 (B. S. Cirel'son, Lett. Math. Phys. 4,
  93 (1980)); levels 1 and 2 of the hierarchy reach it.
- I3322 at level 2 of the hierarchy: 0.2509397 (the level-2 bound quoted by
  K. F. Pal and T. Vertesi, Phys. Rev. A 82, 022116 (2010)); checked here to
  1e-6 against 0.25093972, where Clarabel, QICS and SCS agree to 1e-8.
- Floudas and Pardalos' problem min -x - y with two quartic constraints on
  [0, 3] x [0, 4]: relaxation values -7, -20/3 and -5.508013271595273 at
  levels 2, 3, 4 (J. B. Lasserre, SIAM J. Optim. 11, 796 (2001), reports
  -7, -6.6667, -5.5080; the digits of level 4 are those of the issue that
  asked for these tests, confirmed here by Clarabel, QICS and SCS).
- Six-hump camel: global minimum -1.031628453489877 (L. C. W. Dixon and
  G. P. Szego, Towards Global Optimisation 2 (1978)); Lasserre's relaxation
  is exact at level 3.
- Motzkin's polynomial: minimum 0 at |x| = |y| = 1, not a sum of squares
  (T. S. Motzkin 1967); with the ball x^2 + y^2 <= 4 the relaxation reaches
  0 at level 3, without it the relaxation at level 3 is unbounded.
- Rosenbrock's function 100 (y - x^2)^2 + (1 - x)^2: minimum 0 at (1, 1),
  a sum of squares, so exact at level 2.
- Maximum cut of the 5-cycle: 4; level 1 is the Goemans-Williamson bound
  (25 + 5 sqrt 5) / 8 (M. X. Goemans and D. P. Williamson, J. ACM 42, 1115
  (1995): the 5-cycle is their worst case), level 2 is exact.
- x + y on the half disc x^2 + y^2 <= 1, x >= 0: -1 at (0, -1).
- CHSH with <A0 B0> = 1: 5/2, reached by the maximally entangled state
  (checked here on the explicit realisation); a relaxation with no strictly
  feasible point.
"""

import math
import warnings

import pytest

for _module in ("numpy", "scipy", "clarabel"):
    pytest.importorskip(_module)

import numpy as np  # noqa: E402

import literature as L  # noqa: E402
from kalvorin import sdp  # noqa: E402
from kalvorin.sdp.reduction import reduce  # noqa: E402

PUBLISHED = [
    ("chsh-1", L.chsh, (1,), 2 * math.sqrt(2)),
    ("chsh-2", L.chsh, (2,), 2 * math.sqrt(2)),
    ("chsh-complex-2", L.chsh, (2, True), 2 * math.sqrt(2)),
    ("i3322-2", L.i3322, (2,), 0.25093972),
    ("floudas-2", L.floudas, (2,), -7.0),
    ("floudas-3", L.floudas, (3,), -20.0 / 3.0),
    ("floudas-4", L.floudas, (4,), -5.508013271595273),
    ("camel-3", L.six_hump_camel, (3,), -1.031628453489877),
    ("motzkin-ball-3", L.motzkin, (3, 4.0), 0.0),
    ("rosenbrock-2", L.rosenbrock, (2,), 0.0),
    ("max-cut-c5-1", L.max_cut_cycle, (5, 1), (25 + 5 * math.sqrt(5)) / 8),
    ("max-cut-c5-2", L.max_cut_cycle, (5, 2), 4.0),
    ("half-disc-2", L.half_disc, (2,), -1.0),
]


@pytest.fixture(scope="module")
def solved():
    """Each problem solved once through the default path."""
    cache = {}

    def get(name, **kwargs):
        key = (name, tuple(sorted(kwargs.items())))
        if key not in cache:
            _, build, args, _ = next(p for p in PUBLISHED if p[0] == name)
            relaxation, sense = build(*args)
            with warnings.catch_warnings():
                warnings.simplefilter("error", sdp.InaccurateSolutionWarning)
                cache[key] = sdp.solve(relaxation, sense=sense, **kwargs)
        return cache[key]

    return get


@pytest.mark.parametrize("name, value", [(p[0], p[3]) for p in PUBLISHED], ids=[p[0] for p in PUBLISHED])
def test_published_value_through_the_default_path(solved, name, value):
    result = solved(name)
    assert result.status == "optimal", (result.message, result.residuals)
    assert result.raise_for_status() is result
    assert abs(result.value - value) <= 1e-6, result.value
    assert result.residuals.ok


@pytest.mark.parametrize("name", ["chsh-complex-2", "floudas-3", "i3322-2", "camel-3"])
@pytest.mark.parametrize(
    "options",
    [{"form": "primal"}, {"solver": "qics"}, {"solver": "qics", "form": "primal"}, {"solver": "scs"}, {"solver": "cvxopt"}],
)
def test_other_forms_and_backends_agree(solved, name, options):
    if "solver" in options:
        pytest.importorskip(options["solver"])
        if name == "i3322-2":
            pytest.skip("QICS and SCS need many seconds here; the benchmark covers them")
    value = next(p[3] for p in PUBLISHED if p[0] == name)
    _, build, args, _ = next(p for p in PUBLISHED if p[0] == name)
    relaxation, sense = build(*args)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sdp.InaccurateSolutionWarning)
        result = sdp.solve(relaxation, sense=sense, **options)
    assert result.status in ("optimal", "optimal_inaccurate")
    assert abs(result.value - value) <= 1e-5
    assert result.solver == options.get("solver", "clarabel")


def test_complex_blocks_go_to_the_complex_cones(solved):
    # Hermitian blocks reach SCS's complex cone (half the order of the real
    # embedding), and both reach the value.
    pytest.importorskip("scs")
    relaxation, sense = L.contraction(2)
    problem = sdp.to_conic(relaxation, sense=sense)
    assert any(block.embedded for block in problem.psd)
    tight = {"eps_abs": 1e-9, "eps_rel": 1e-9}
    complex_cone = sdp.solve(relaxation, sense=sense, solver="scs", **tight)
    assert abs(complex_cone.value - 10) < 1e-8
    embedded = sdp.solve(relaxation, sense=sense, solver="scs", complex_cone=False, **tight)
    assert abs(embedded.value - 10) < 1e-6


# ---------------------------------------------------------------------------
# Facial reduction


def test_drifting_solve_without_the_reduction_is_inaccurate_with_the_warning():
    relaxation, sense = L.floudas(3)
    with pytest.warns(sdp.InaccurateSolutionWarning, match="dual_linear"):
        result = sdp.solve(relaxation, sense=sense, reduce=False)
    assert result.status == "optimal_inaccurate"
    # The value and the moments come back, off by what the residual says.
    assert abs(result.value + 20 / 3) > 1e-6
    assert result.residuals.dual_linear > result.residuals.tolerance
    assert result.moments is not None and result.residuals.largest_moment > 4096
    with pytest.raises(sdp.SolverError, match="optimal_inaccurate.*residuals: primal_linear"):
        result.raise_for_status()
    assert result.raise_for_status(allow_inaccurate=True) is result


def test_objective_with_large_coefficients_is_solved_to_its_scale():
    # Solvers stop on tests relative to the data: with its coefficients as
    # they stand, Goldstein-Price's minimum came out 1.7e-4 high. The bridge
    # hands the solver the objective over its largest coefficient and the
    # multipliers back times it, which the dual residual of the user's
    # program checks.
    relaxation, sense = L.goldstein_price(4)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sdp.InaccurateSolutionWarning)
        result = sdp.solve(relaxation, sense=sense)
    assert result.value == pytest.approx(3.0, abs=1e-5)
    assert result.residuals.dual_linear < 1e-5


def test_reduction_removes_the_unbounded_top_moments(solved):
    result = solved("floudas-3")
    removed = {str(m) for m in result.removed}
    assert removed and "facial reduction removed" in result.message
    # Only moments of the top degree 2 * level = 6 (and those left in no
    # constraint) go; every removed one reads nan, a kept one does not.
    for monomial in result.removed:
        assert math.isnan(result.moments[monomial])
    kept = [m for m in result.moments if str(m) not in removed]
    assert all(not math.isnan(result.moments[m]) for m in kept)
    # `x` is a point of the whole program: the moment matrix is PSD.
    M = result.moment_matrix(0)
    assert not np.isnan(M).any() and np.linalg.eigvalsh(M).min() > -1e-6


def _real_vars():
    from kalvorin import generate_commutative_variables

    return generate_commutative_variables("x", 1, real=True)[0]


def _relaxation(case):
    from kalvorin import get_relaxation

    x = _real_vars()
    if case == "objective uses the top moment":
        return get_relaxation([x], 1, x * x - 2 * x)
    if case == "a moment inequality uses it":
        return get_relaxation([x], 1, x, moment_constraints=[x * x <= 1])
    if case == "a negative diagonal coefficient":
        return get_relaxation([x], 1, x, operator_constraints=[1 - x * x >= 0])
    if case == "unbounded top moment":
        return get_relaxation([x], 2, x, operator_constraints=[x >= 0])
    raise AssertionError(case)


@pytest.mark.parametrize(
    "case, removed",
    [
        ("objective uses the top moment", 0),
        ("a moment inequality uses it", 0),
        ("a negative diagonal coefficient", 0),
        # x^4 sits only on the diagonal of the moment matrix; once its row
        # goes, x^2 does too, and x^3 is left in no constraint: the rule
        # iterates down to min x s.t. x >= 0.
        ("unbounded top moment", 3),
    ],
)
def test_reduction_fires_only_where_nothing_bounds_a_moment(case, removed):
    problem = sdp.to_conic(_relaxation(case))
    reduction = reduce(problem)
    assert reduction.removed.size == removed
    assert reduction.fired == bool(removed)
    if removed:
        names = sorted(str(m) for m, re, _ in problem.moments if re in set(reduction.removed.tolist()))
        assert [name[-2:] for name in names] == ["^2", "^3", "^4"]
        assert reduction.problem.psd[0].size == 1
        result = sdp.solve(_relaxation(case))
        assert result.status == "optimal" and abs(result.value) < 1e-7


@pytest.mark.parametrize("name", ["floudas-2", "camel-3", "half-disc-2"])
def test_reduction_leaves_the_value_unchanged(solved, name):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sdp.InaccurateSolutionWarning)
        full = solved(name, reduce=False, form="primal")
    assert abs(full.value - solved(name).value) < 1e-6


# ---------------------------------------------------------------------------
# Statuses, the warnings and the tolerance


@pytest.mark.parametrize("options", [{}, {"reduce": False, "form": "primal"}])
def test_unbounded_relaxation_gets_the_warning(options):
    relaxation, sense = L.motzkin(3)
    with pytest.warns(sdp.UnboundedRelaxationWarning):
        result = sdp.solve(relaxation, sense=sense, **options)
    assert issubclass(sdp.UnboundedRelaxationWarning, sdp.InaccurateSolutionWarning)
    if result.status == "unbounded":
        assert result.value == -math.inf
    else:
        # The moment form drifts out instead: never "optimal".
        assert result.status == "optimal_inaccurate" and "unbounded" in result.message
    with pytest.raises(sdp.SolverError):
        result.raise_for_status()


@pytest.mark.parametrize(
    "options, status",
    [
        ({"solver": "scs", "max_iters": 20}, "iteration_limit"),
        ({"solver": "scs", "time_limit_secs": 1e-4}, "time_limit"),
        ({"solver": "clarabel", "max_iter": 2}, "iteration_limit"),
        ({"solver": "qics", "max_iter": 2}, "iteration_limit"),
        ({"solver": "qics", "max_time": 1e-9}, "time_limit"),
    ],
)
def test_limits_are_never_passed_off_as_inaccurate_optima(options, status):
    pytest.importorskip(options["solver"])
    relaxation, sense = L.chsh(2)
    result = sdp.solve(relaxation, sense=sense, **options)
    assert result.status == status and math.isnan(result.value) and result.moments is None
    with pytest.raises(sdp.SolverError, match=status):
        result.raise_for_status(allow_inaccurate=True)


def test_tolerance_keyword(solved):
    relaxation, sense = L.chsh(2)
    with pytest.warns(sdp.InaccurateSolutionWarning, match=r"tolerance 1e-30"):
        strict = sdp.solve(relaxation, sense=sense, tolerance=1e-30)
    assert strict.status == "optimal_inaccurate" and strict.residuals.tolerance == 1e-30
    assert strict.value == pytest.approx(2 * math.sqrt(2), abs=1e-7)
    assert solved("chsh-2").residuals.tolerance == sdp.TOLERANCE
    with pytest.raises(ValueError, match="tolerance must be a positive number"):
        sdp.solve(relaxation, sense=sense, tolerance=0)


def test_residuals_are_those_of_the_returned_point(solved):
    result = solved("half-disc-2")
    problem = result.problem
    x = result.x
    assert np.abs(problem.A_eq @ x - problem.b_eq).max() <= result.residuals.tolerance
    for block in problem.psd:
        assert np.linalg.eigvalsh(block.matrix(x)).min() >= -1e-7
    assert set(result.residuals.as_dict()) == {
        "primal_linear", "primal_psd", "dual_linear", "dual_cone", "gap", "value_error"
    }


# ---------------------------------------------------------------------------
# Dual data and the certificate identity


def _adjoint_operator(problem, k, W):
    """F_k^*(W)_j = Re tr(W F_kj), from the relaxation's own matrix data."""
    matrix = [m for m in problem._matrices if m.kind != "equality"][k]
    out = np.zeros(problem.num_variables)
    for r, c, j, v in zip(matrix.rows, matrix.cols, matrix.columns, matrix.values):
        out[j] += (v * W[c, r]).real
    return out


@pytest.mark.parametrize("name", ["chsh-complex-2", "floudas-3", "half-disc-2", "camel-3"])
@pytest.mark.parametrize(
    "options",
    [{}, {"form": "primal"}, {"solver": "scs"}, {"solver": "qics"}, {"solver": "qics", "form": "primal"}],
)
def test_certificate_identity(name, options):
    if "solver" in options:
        pytest.importorskip(options["solver"])
    _, build, args, value = next(p for p in PUBLISHED if p[0] == name)
    relaxation, sense = build(*args)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sdp.InaccurateSolutionWarning)
        result = sdp.solve(relaxation, sense=sense, **options)
    dual, problem = result.dual, result.problem
    total = problem.A_eq.T @ dual.equalities + problem.A_ineq.T @ dual.inequalities
    for k, entry in enumerate(dual.matrices):
        W = entry.matrix
        assert np.allclose(W, W.conj().T)
        assert np.linalg.eigvalsh(W).min() >= -1e-6 * max(1.0, np.abs(W).max())
        total = total + _adjoint_operator(problem, k, W)
    np.testing.assert_allclose(problem.c - total, dual.residual, atol=1e-9)
    assert np.abs(dual.residual).max() < 1e-5
    assert (dual.inequalities >= -1e-7).all()
    assert abs(dual.bound - value) < 1e-5
    # Complementarity at the returned point: sum_k tr(W_k M_k(x)) ~ 0.
    psd = [m for m in problem._matrices if m.kind != "equality"]
    x = np.nan_to_num(result.x)
    slack = sum(np.trace(d.matrix @ m.evaluate(x)).real for d, m in zip(dual.matrices, psd))
    assert abs(slack) < 1e-4
    # Removed rows and columns of the moment matrix are zero in its dual.
    if result.removed:
        W = dual.matrices[0].matrix
        assert (np.abs(W).sum(axis=0) == 0).sum() >= 1


# ---------------------------------------------------------------------------
# Backends chosen by size


def test_memory_refusal_names_a_backend_that_fits():
    relaxation, sense = L.i3322(2)
    problem = reduce(sdp.to_conic(relaxation, sense=sense)).problem
    clarabel = sdp.estimate_memory(problem, "clarabel")
    scs = sdp.estimate_memory(problem, "scs")
    assert scs < clarabel
    limit = (scs + clarabel) / 2
    with pytest.raises(sdp.SolverMemoryError, match=r"solver 'clarabel' would need about .* available; solver='") as caught:
        sdp.solve(relaxation, sense=sense, solver="clarabel", memory_limit=limit)
    assert isinstance(caught.value, MemoryError) and caught.value.estimates["clarabel"] == clarabel
    with pytest.raises(sdp.SolverMemoryError, match="no backend fits"):
        sdp.solve(relaxation, sense=sense, memory_limit=1e6)


def test_auto_falls_back_to_a_backend_that_fits(monkeypatch):
    pytest.importorskip("scs")
    relaxation, sense = L.chsh(1)
    problem = reduce(sdp.to_conic(relaxation, sense=sense)).problem
    estimates = {name: sdp.estimate_memory(problem, name) for name in ("clarabel", "qics", "scs")}
    assert estimates["scs"] < min(estimates["clarabel"], estimates["qics"])
    result = sdp.solve(relaxation, sense=sense, memory_limit=estimates["scs"] + 1)
    assert result.solver == "scs" and result.status == "optimal"
    assert sdp.solve(relaxation, sense=sense).solver == "clarabel"


def test_large_blocks_go_to_the_schur_complement_solver():
    pytest.importorskip("qics")
    from kalvorin.sdp.memory import choose_backend

    relaxation, sense = L.i3322(3)
    problem = reduce(sdp.to_conic(relaxation, sense=sense)).problem
    assert choose_backend(problem, "auto", None, 1e12) == "qics"
    assert choose_backend(problem, "auto", None, sdp.estimate_memory(problem, "qics") - 1) == "scs"


@pytest.mark.parametrize(
    "name, build, expected",
    [
        # Small blocks: Clarabel's dense KKT block is cheap, QICS's fixed costs are not.
        ("chsh-2", lambda: L.chsh(2), "clarabel"),
        ("i3322-2", lambda: L.i3322(2), "clarabel"),
        ("contraction-3", lambda: L.contraction(3), "clarabel"),
        # One real block of order 88: a dense KKT block of order 3916 per
        # iteration against an 868 x 868 Schur complement.
        ("i3322-3", lambda: L.i3322(3), "qics"),
    ],
)
def test_auto_takes_the_backend_estimated_faster(name, build, expected):
    pytest.importorskip("qics")
    from kalvorin.sdp.memory import auto_plan, estimate_time

    relaxation, sense = build()
    problem = reduce(sdp.to_conic(relaxation, sense=sense)).problem
    times = {solver: estimate_time(problem, solver) for solver in ("clarabel", "qics")}
    assert min(times, key=times.get) == expected
    assert auto_plan(problem, 1e12)[0] == expected
    # Memory still decides first.
    assert auto_plan(problem, sdp.estimate_memory(problem, "scs") + 1) == ("scs", None)


def test_time_estimates_follow_the_cost_of_each_method():
    """Clarabel's factorisation grows with (n(n+1)/2)^3 per block of order
    n, QICS's with m^3 for m moments: doubling the block order of a problem
    with the same moments multiplies the first by about 2^6, the second by
    far less."""
    from kalvorin.sdp.assembly import PsdBlock
    from kalvorin.sdp.memory import estimate_time

    relaxation, sense = L.i3322(2)
    problem = reduce(sdp.to_conic(relaxation, sense=sense)).problem

    def with_order(n):
        rows, cols = np.triu_indices(n)
        columns = np.arange(rows.size) % problem.num_variables
        block = PsdBlock("test", n, rows, cols, columns, np.ones(rows.size), False)
        return type(problem)(**{**problem.__dict__, "psd": [block]})

    small, large = with_order(40), with_order(80)
    clarabel = estimate_time(large, "clarabel") / estimate_time(small, "clarabel")
    qics = estimate_time(large, "qics") / estimate_time(small, "qics")
    assert clarabel > 20 and qics < 10


def test_auto_tries_scs_first_where_interior_points_are_slow(monkeypatch):
    pytest.importorskip("scs")
    import kalvorin.sdp.solving as solving

    relaxation, sense = L.chsh(2)
    monkeypatch.setattr(solving, "_SCS_TRIAL_SECONDS", -1.0)
    result = sdp.solve(relaxation, sense=sense)
    assert result.solver == "scs" and result.status == "optimal"
    assert result.value == pytest.approx(2 * math.sqrt(2), abs=1e-6)
    # A trial that the residuals do not certify leaves the interior point
    # backend to solve, and the message says what happened.
    original = solving._BACKENDS["scs"]
    monkeypatch.setitem(
        solving._BACKENDS, "scs", lambda problem, options: original(problem, {**options, "max_iters": 5})
    )
    result = sdp.solve(relaxation, sense=sense)
    assert result.solver == "clarabel" and result.status == "optimal"
    assert "SCS, tried first" in result.message and "iteration_limit" in result.message
    # Settings given with solver="auto" are for the backend it picks: no trial.
    monkeypatch.setitem(solving._BACKENDS, "scs", lambda *args: pytest.fail("SCS ran"))
    assert sdp.solve(relaxation, sense=sense, max_iter=100).solver == "clarabel"


def test_scs_refines_a_first_stage_that_the_residuals_do_not_certify(monkeypatch):
    """SCS stops first at 1e-6; a point that the residuals do not certify is
    refined from a warm start at tighter settings, and when that fails, the
    first point is returned for the residuals to judge: "optimal_inaccurate"
    with its value, never a limit passed off as an optimum."""
    pytest.importorskip("scs")
    from kalvorin.sdp import backends

    relaxation, sense = L.rosenbrock(2)
    result = sdp.solve(relaxation, sense=sense, solver="scs")
    assert result.status == "optimal" and abs(result.value) <= 1e-6
    assert ", then solved" in result.raw_status
    monkeypatch.setattr(backends, "_SCS_REFINE_ITERATIONS", 1)
    with pytest.warns(sdp.InaccurateSolutionWarning):
        kept = sdp.solve(relaxation, sense=sense, solver="scs")
    assert kept.status == "optimal_inaccurate" and kept.raw_status.endswith("(first point kept)")
    assert abs(kept.value) <= 1e-4
    # eps given: one stage with those settings, as SCS reports it.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sdp.InaccurateSolutionWarning)
        single = sdp.solve(relaxation, sense=sense, solver="scs", eps_abs=1e-3, eps_rel=1e-3)
    assert "then" not in single.raw_status and single.iterations < result.iterations


# ---------------------------------------------------------------------------
# A relaxation without a strictly feasible point: <A0 B0> = 1 forces a kernel


def test_fixed_correlator_value_is_reached_by_a_realisation():
    A, B, state = L.chsh_fixed_correlator_realisation()
    expectation = lambda operator: float(state @ operator @ state)  # noqa: E731
    assert expectation(A[0] @ B[0]) == pytest.approx(1.0, abs=1e-12)
    chsh = A[0] @ B[0] + A[0] @ B[1] + A[1] @ B[0] - A[1] @ B[1]
    assert expectation(chsh) == pytest.approx(2.5, abs=1e-12)


@pytest.mark.parametrize("complex_data", [False, True], ids=["real", "complex-data"])
@pytest.mark.parametrize("options", [{}, {"form": "primal"}], ids=["default", "primal"])
@pytest.mark.parametrize("level", [1, 2])
def test_forced_kernel_is_removed_and_the_value_certified(level, options, complex_data):
    relaxation, sense = L.chsh_fixed_correlator(level, complex_data)
    with warnings.catch_warnings():
        warnings.simplefilter("error", sdp.InaccurateSolutionWarning)
        result = sdp.solve(relaxation, sense=sense, **options)
    result.raise_for_status()
    assert result.value == pytest.approx(2.5, abs=1e-6)
    assert result.residuals.value_error <= result.residuals.tolerance
    assert "force a kernel" in result.message
    assert result.problem.real_data is not complex_data
    # The dual data certify the value on the program with the added rows.
    assert np.abs(result.dual.residual).max() <= 1e-7
    assert result.dual.bound == pytest.approx(2.5, abs=1e-6)
    # The moment matrix of the whole relaxation is a feasible point.
    M = result.moment_matrix(0)
    assert np.linalg.eigvalsh(M).min() >= -1e-8
    assert result.expectation(relaxation.objective).real == pytest.approx(2.5, abs=1e-6)


def test_forced_kernel_is_flagged_by_the_value_error_without_the_reduction():
    """Without the reduction the point looks feasible to 1e-8, but its
    multipliers are in the thousands: only the value error bound says that
    the value is off (by 6e-5 at level 2, 2e-4 at level 1)."""
    relaxation, sense = L.chsh_fixed_correlator(2)
    with pytest.warns(sdp.InaccurateSolutionWarning, match="value_error"):
        result = sdp.solve(relaxation, sense=sense, reduce=False)
    assert result.status == "optimal_inaccurate"
    residuals = result.residuals
    assert residuals.failing == ["value_error"]
    # The bound is an estimate, not a certificate; it is of the order of
    # the error it flags.
    assert residuals.value_error * (1 + abs(result.value)) >= 0.05 * abs(result.value - 2.5)
    with pytest.raises(sdp.SolverError, match="value_error"):
        result.raise_for_status()


def test_kernels_of_an_optimum_are_not_taken_for_forced_ones():
    """At the optimum of plain CHSH the moment matrix is singular too, but
    no row forces that: nothing may be removed."""
    from kalvorin.sdp.backends import _BACKENDS
    from kalvorin.sdp.reduction import implied_kernels

    relaxation, sense = L.chsh(1)
    problem = sdp.to_conic(relaxation, sense=sense)
    solution = _BACKENDS["clarabel"](problem, {})
    assert np.linalg.eigvalsh(problem.psd[0].matrix(solution.x)).min() < 1e-6
    assert implied_kernels(problem, solution.x, solution.Z) == []
    forced, sense = L.chsh_fixed_correlator(1)
    problem = sdp.to_conic(forced, sense=sense)
    solution = _BACKENDS["clarabel"](problem, {})
    (kernel,) = implied_kernels(problem, solution.x, solution.Z)
    # One vector, exactly +1 and -1 on the rows of A0 and B0.
    (v,) = kernel.vectors
    assert sorted(v.tolist()) == [-1, 0, 0, 0, 1]
    M = problem.psd[0].matrix(solution.x)
    i, j = np.flatnonzero(v)
    assert M[i, i] == pytest.approx(1) and M[j, j] == pytest.approx(1) and M[i, j] == pytest.approx(1, abs=1e-6)
    assert kernel.pivots.size == 1 and kernel.pivots[0] in (i, j)
