import os
import subprocess
import sys
import textwrap

import pytest

from kalvorin.polynomials import generate_commutative_variables, generate_noncommutative_variables


@pytest.fixture
def xs():
    """Three commutative variables x_(0), x_(1), x_(2) of moment matrix 0."""
    return generate_commutative_variables("x", 3)


@pytest.fixture
def ops():
    """Two non-hermitian non-commutative operators A(0), A(1) of party 0."""
    return generate_noncommutative_variables("A", 2)


# Available to every snippet run by `run_fresh`: capture(name, level) attaches
# a handler to the named logger (setting its level when given) and returns
# the list its records are appended to.
_SNIPPET_PRELUDE = """
import logging

def capture(name, level=None):
    logger = logging.getLogger(name)
    if level is not None:
        logger.setLevel(level)
    records = []
    handler = logging.Handler()
    handler.emit = records.append
    logger.addHandler(handler)
    return records
"""


@pytest.fixture
def run_fresh():
    """Runs a snippet in a fresh interpreter (for once-per-process state such
    as the module tree's creation and the logging bridge's cache) and returns
    its standard output."""

    def run(code):
        result = subprocess.run(
            [sys.executable, "-c", _SNIPPET_PRELUDE + textwrap.dedent(code)],
            capture_output=True,
            text=True,
            env={**os.environ, "PYTHONWARNINGS": "ignore"},
        )
        assert result.returncode == 0, result.stderr
        return result.stdout

    return run


def _resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def _traced_bytes():
    import tracemalloc

    return tracemalloc.get_traced_memory()[0]


IS_PYPY = sys.implementation.name == "pypy"


@pytest.fixture
def assert_flat_memory():
    """Runs `operation` many times and checks that neither the memory the
    interpreter traces nor the process's resident size keeps growing: a
    reference or a native allocation leaked per call shows up as growth in
    every window of calls, while allocator and JIT warm-up grow in steps and
    then stay flat, so the resident size is judged by its smallest growth
    over a few windows."""
    import gc

    def check(operation, calls=60_000, warmup=6_000, slack_bytes=1 << 20, windows=3):
        for _ in range(warmup):
            operation()
        gc.collect()
        if not IS_PYPY:
            import tracemalloc

            tracemalloc.start()
            traced_before = _traced_bytes()
        growths = []
        window = calls // windows
        # PyPy's JIT keeps compiling new traces for a while after the warm-up
        # (tens of MB, then flat): look at twice as many windows of the same
        # size there, so a steady window comes up while a leak of the same
        # size per call still shows in every one.
        for _ in range(windows * 2 if IS_PYPY else windows):
            resident_before = _resident_bytes()
            for _ in range(window):
                operation()
            gc.collect()
            growths.append(_resident_bytes() - resident_before)
        if not IS_PYPY:
            traced_growth = _traced_bytes() - traced_before
            tracemalloc.stop()
            assert traced_growth < 64 * 1024, f"traced memory grew by {traced_growth} bytes"
        assert min(growths) < slack_bytes, f"resident size grew in every window: {growths} bytes"

    return check
