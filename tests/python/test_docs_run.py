"""The Python blocks of the README and of the docs run as they stand, in
order, one namespace per file (the guide's blocks are also compared with
their output, in test_guide.py). A block that shows a signature with `...`
in place of arguments is a synopsis, not code to run."""

import contextlib
import io
import pathlib
import re
import warnings

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
FILES = ["README.md", "docs/extraction.md", "docs/solving.md"]
_BLOCK = re.compile(r"^```python\n(.*?)^```", re.S | re.M)


@pytest.mark.parametrize("name", FILES)
def test_python_blocks_run(name):
    for module in ("numpy", "scipy", "clarabel", "cvxpy"):
        pytest.importorskip(module)
    namespace = {"__name__": "__docs__"}
    blocks = _BLOCK.findall((ROOT / name).read_text(encoding="utf-8"))
    assert blocks
    for number, code in enumerate(blocks):
        if re.search(r"\(.*\.\.\..*\)", code):
            continue
        with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                exec(compile(code, f"{name} block {number}", "exec"), namespace)
            except Exception as error:  # pragma: no cover - the message is the point
                pytest.fail(f"{name} block {number} raised {type(error).__name__}: {error}\n{code}")
