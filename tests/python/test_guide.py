"""Every code block of docs/guide.md runs, and prints what the guide shows.

The blocks of one section run in order in one namespace; a ```text block right
after a ```python block is that block's output. Numbers are compared to the
printed precision (the solvers' last digits vary by platform), everything else
exactly up to runs of whitespace.

Run as a script to print each block's actual output (to update the guide)::

    python tests/python/test_guide.py
"""

import contextlib
import io
import pathlib
import re
import sys

import pytest

GUIDE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "guide.md"
_FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.S | re.M)
_NUMBER = re.compile(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?")


def sections():
    """(title, [(code, expected output or None)]) for each section with code."""
    found = []
    for chunk in re.split(r"^## ", GUIDE.read_text(encoding="utf-8"), flags=re.M)[1:]:
        title = chunk.splitlines()[0].strip()
        blocks, fences = [], list(_FENCE.finditer(chunk))
        for i, fence in enumerate(fences):
            if fence.group(1) != "python":
                continue
            expected = None
            if i + 1 < len(fences) and fences[i + 1].group(1) == "text":
                between = chunk[fence.end():fences[i + 1].start()]
                if not between.strip():
                    expected = fences[i + 1].group(2)
            blocks.append((fence.group(2), expected))
        if blocks:
            found.append((title, blocks))
    return found


def run(blocks):
    """Run the blocks in one namespace; yield (code, expected, printed)."""
    namespace = {"__name__": "__guide__"}
    for code, expected in blocks:
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(code, str(GUIDE), "exec"), namespace)
        yield code, expected, out.getvalue()


def same_output(expected, printed):
    """Equal text, numbers within half a unit of the last printed decimal (plus
    solver noise)."""
    expected_numbers, printed_numbers = _NUMBER.findall(expected), _NUMBER.findall(printed)

    def text(s):
        return " ".join(_NUMBER.sub("#", s).split())

    if text(expected) != text(printed) or len(expected_numbers) != len(printed_numbers):
        return False
    for e, p in zip(expected_numbers, printed_numbers):
        decimals = len(e.split(".")[1]) if "." in e and "e" not in e.lower() else 0
        tolerance = 1.5 * 10.0**-decimals if decimals else 0.0
        if abs(float(e) - float(p)) > tolerance:
            return False
    return True


@pytest.mark.parametrize("title, blocks", sections(), ids=[title for title, _ in sections()])
def test_guide_section_runs_and_prints_what_it_shows(title, blocks):
    for module in ("numpy", "scipy", "clarabel"):
        pytest.importorskip(module)
    for code, expected, printed in run(blocks):
        if expected is not None:
            assert same_output(expected, printed), f"{title}:\n{code}\nprinted:\n{printed}\nthe guide shows:\n{expected}"


@pytest.mark.parametrize(
    "expected, printed, same",
    [
        ("value 2.914854\n", "value 2.914854\n", True),
        ("value 2.914854\n", "value 2.914855\n", True),   # solver noise in the last digit
        ("value 2.914854\n", "value 2.914857\n", False),
        ("[[ 0. -1.]\n [ 2.  1.]]\n", "[[ 0.  -1.]\n [ 2.   1.]]\n", True),
        ("size 25\n", "size 26\n", False),
        ("quantum 1.0 local 2.0\n", "quantum 1.0 global 2.0\n", False),
    ],
)
def test_output_comparison(expected, printed, same):
    assert same_output(expected, printed) is same


if __name__ == "__main__":
    for title, blocks in sections():
        print(f"## {title}")
        for code, _, printed in run(blocks):
            print(code.rstrip(), "\n--- prints:", sep="")
            sys.stdout.write(printed)
            print("---")
