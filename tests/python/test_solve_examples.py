"""End to end: the problems of examples/ go through `get_relaxation` and a
solver, and must reach their analytically known optima."""

import importlib.util
import math
import pathlib
import re
import subprocess
import sys

import pytest

for _module in ("numpy", "scipy", "clarabel"):
    pytest.importorskip(_module)

import numpy as np  # noqa: E402

from kalvorin import sdp  # noqa: E402

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

# name -> (known optimum, why it is known)
KNOWN = {
    "chsh": (2 * math.sqrt(2), "Tsirelson's bound"),
    "global_minimum": (-1.0, "x^4 + y^4 - 4xy + 2 = (x^2 - y^2)^2 + 2(xy - 1)^2"),
    "constrained": (-1.0, "x + y on the right unit half circle, at (0, -1)"),
    "complex_valued": (10.0, "2 |3 + 4i|"),
}


def load(name):
    spec = importlib.util.spec_from_file_location(f"example_{name}", EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("name", sorted(KNOWN))
def test_example_reaches_known_optimum(name):
    module = load(name)
    relaxation, _ = module.build()
    result = sdp.solve(relaxation, sense=module.SENSE).raise_for_status()
    assert result.value == pytest.approx(KNOWN[name][0], rel=1e-6)
    M = result.moment_matrix(0)
    assert M[0, 0] == pytest.approx(1.0, abs=1e-7)  # default normalisation <I> = 1
    assert np.linalg.eigvalsh(M).min() > -1e-7


def test_examples_choose_the_intended_variant():
    assert load("chsh").build()[0].is_real
    assert load("global_minimum").build()[0].is_real
    assert not load("complex_valued").build()[0].is_real


def test_chsh_correlators_are_those_of_the_optimal_strategy():
    relaxation, (A, B) = load("chsh").build()
    result = sdp.solve(relaxation, sense="maximize").raise_for_status()
    signs = [[1, 1], [1, -1]]
    for i, a in enumerate(A):
        for j, b in enumerate(B):
            assert result.moment(a * b) == pytest.approx(signs[i][j] / math.sqrt(2), abs=1e-4)
            # Bob's operators commute with Alice's, through the substitutions.
            assert result.moment(b * a) == pytest.approx(result.moment(a * b), abs=1e-9)
        assert result.moment(a * a) == pytest.approx(1.0, abs=1e-7)


def test_global_minimum_moments():
    relaxation, (x, y) = load("global_minimum").build()
    result = sdp.solve(relaxation).raise_for_status()
    # <(xy - 1)^2> = 0 at the optimum, which forces <xy> = 1.
    assert result.moment(x * y) == pytest.approx(1.0, abs=1e-3)
    assert result.expectation(x**4 + y**4 - 4 * x * y + 1) == pytest.approx(-1.0, rel=1e-6)


def test_constrained_minimiser():
    relaxation, (x, y) = load("constrained").build()
    assert [len(v) for v in relaxation.localising_moment_matrices_equalities.values()] == [1]
    assert [len(v) for v in relaxation.localising_moment_matrices_inequalities.values()] == [1]
    result = sdp.solve(relaxation).raise_for_status()
    assert result.moment(x) == pytest.approx(0.0, abs=1e-3)
    assert result.moment(y) == pytest.approx(-1.0, abs=1e-3)
    assert result.expectation(x * x + y * y) == pytest.approx(1.0, abs=1e-6)


def test_complex_moments_are_conjugated_through_the_adjoint():
    module = load("complex_valued")
    relaxation, A = module.build()
    result = sdp.solve(relaxation, sense="maximize").raise_for_status()
    assert isinstance(result.moment(A), complex)
    assert result.moment(A) == pytest.approx(module.EXPECTED_MOMENT, abs=1e-3)
    assert result.moment(A.adjoint()) == pytest.approx(module.EXPECTED_MOMENT.conjugate(), abs=1e-3)
    assert result.expectation(relaxation.objective) == pytest.approx(10.0, rel=1e-6)
    assert any(block.embedded for block in result.problem.psd)


@pytest.mark.parametrize("name", ["chsh", "complex_valued"])
def test_scs_agrees(name):
    pytest.importorskip("scs")
    module = load(name)
    relaxation, _ = module.build()
    result = sdp.solve(relaxation, sense=module.SENSE, solver="scs").raise_for_status(allow_inaccurate=True)
    assert result.value == pytest.approx(KNOWN[name][0], rel=1e-4)


@pytest.mark.parametrize("name", ["chsh", "complex_valued"])
def test_sdpa_export_holds_the_optimum(tmp_path, name):
    module = load(name)
    relaxation, _ = module.build()
    result = sdp.solve(relaxation, sense=module.SENSE).raise_for_status()
    path = tmp_path / f"{name}.dat-s"
    sdp.write_sdpa(relaxation, path, sense=module.SENSE)
    data = sdp.read_sdpa(path)
    # SDPA minimises, so a maximum appears negated.
    assert data.c @ result.x == pytest.approx(-KNOWN[name][0], rel=1e-6)
    for block in data.slack(result.x):
        assert np.linalg.eigvalsh(block).min() > -1e-6


@pytest.mark.parametrize("name", sorted(KNOWN))
def test_example_script_prints_its_value(name):
    out = subprocess.run(
        [sys.executable, str(EXAMPLES / f"{name}.py")], capture_output=True, text=True, timeout=300
    )
    assert out.returncode == 0, out.stderr
    # The first line reads "<what>: <computed value> (<known value>)".
    printed = float(re.search(r": (-?\d+\.\d+) \(", out.stdout.splitlines()[0]).group(1))
    assert printed == pytest.approx(KNOWN[name][0], abs=2e-6)
