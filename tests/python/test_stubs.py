"""The type stubs of the native module agree with what it defines at run
time, and type real uses of the package under mypy's strict mode."""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

# The test extra installs mypy on CPython only: stubtest needs CPython's _symtable.
pytest.importorskip("mypy", reason="the stub checks need mypy, installed with the test extra on CPython")

HERE = pathlib.Path(__file__).resolve().parent


def _mypy(*args, cwd):
    # Run away from the source tree, so that the installed package (with its
    # stubs) is the one checked; the cache stays in the temporary directory.
    result = subprocess.run(
        [sys.executable, "-m", *args],
        cwd=cwd,
        capture_output=True,
        text=True,
        env={**os.environ, "MYPY_CACHE_DIR": str(pathlib.Path(cwd) / ".mypy_cache")},
    )
    return result.returncode, result.stdout + result.stderr


def test_stubs_match_the_native_module(tmp_path):
    # Private names (a leading underscore) may stay out of the stubs; every
    # public class, function, method and attribute must be there.
    code, out = _mypy("mypy.stubtest", "--allowlist", str(HERE / "stubtest_allowlist.txt"),
                      "kalvorin._accelerate", cwd=tmp_path)
    assert code == 0, out


USAGE = '''
from kalvorin import (
    CommutativeMonomial,
    ComplexCoefficientsNonCommutativePolynomial,
    NonCommutativeMonomial,
    RealCoefficientsCommutativePolynomial,
    generate_commutative_variables,
    generate_noncommutative_variables,
    get_relaxation,
)
from kalvorin.relaxations import RealValuedCommutativeSdpRelaxation

x, y = generate_commutative_variables("x", 2, real=True)
ops, identity = generate_noncommutative_variables("A", 2, return_identity=True)
product: CommutativeMonomial = x * y
word: NonCommutativeMonomial = ops[0] * ops[1] * identity
real: RealCoefficientsCommutativePolynomial = 2 * x**2 - x * y + 1
complex_: ComplexCoefficientsNonCommutativePolynomial = 1j * ops[0] + ops[1].adjoint()
degree: int = real.degree()
constraint = 1 - x * x >= 0
relaxation = get_relaxation([x, y], 2, real, operator_constraints=[constraint])
assert isinstance(relaxation, RealValuedCommutativeSdpRelaxation)
rows, cols, data = relaxation.moment_matrices[0][x * y]
first: float = data[0]
size: int = relaxation.moment_matrices[0].size
canonical, through_adjoint, is_real = relaxation.moment_matrices[0].get_canonical(product)
'''

MISUSE = '''
from kalvorin import generate_commutative_variables
(x,) = generate_commutative_variables("x", 1)
n: int = x * x
'''


def test_stubs_type_real_uses_strictly(tmp_path):
    (tmp_path / "usage.py").write_text(textwrap.dedent(USAGE))
    code, out = _mypy("mypy", "--strict", "usage.py", cwd=tmp_path)
    assert code == 0, out
    # And they can fail: a monomial is not an int.
    (tmp_path / "misuse.py").write_text(textwrap.dedent(MISUSE))
    code, out = _mypy("mypy", "--strict", "misuse.py", cwd=tmp_path)
    assert code == 1 and "CommutativeMonomial" in out, out
