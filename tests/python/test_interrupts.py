"""Ctrl-C during long native work, exceptions raised by log handlers, and
relaxations built side by side in threads.

Timing cases run in a fresh interpreter each: the work they interrupt would
take minutes and gigabytes if the interrupt were lost, so the child is
killed after a deadline, and the bridge's per-process logger cache must not
carry over between cases."""

import os
import subprocess
import sys
import textwrap
import threading

import pytest

from kalvorin.polynomials import generate_commutative_variables, generate_noncommutative_variables
from kalvorin.relaxations import get_relaxation

# Two commuting groups of four projectors: level 6 takes about a minute and
# several gigabytes, so an interrupt that is not honoured shows at once.
PROBLEM = """
import logging, os, signal, sys, threading, time
from kalvorin.polynomials import generate_noncommutative_variables
from kalvorin.relaxations import get_relaxation

def projector_groups(per_group=4):
    a = generate_noncommutative_variables("A", per_group, projector=True)
    b = generate_noncommutative_variables("B", per_group, projector=True)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    objective = sum((ai * bj for ai in a for bj in b), a[0] * 0)
    return a + b, objective, rules

def interrupt_after(seconds):
    # The kernel delivers SIGALRM whatever the interpreter is doing, and
    # the default SIGINT handler turns it into a KeyboardInterrupt.
    signal.signal(signal.SIGALRM, signal.default_int_handler)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    return time.perf_counter() + seconds
"""


def run_child(code, timeout=60):
    try:
        result = subprocess.run(
            [sys.executable, "-c", PROBLEM + textwrap.dedent(code)],
            capture_output=True,
            text=True,
            timeout=timeout,
            env={**os.environ, "PYTHONWARNINGS": "ignore"},
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"the child did not stop within {timeout} s")
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


DEBUG_LOGGING = 'logging.basicConfig(level=logging.DEBUG, stream=open(os.devnull, "w"))'

WORK = {
    "build": "get_relaxation(variables, 6, objective, substitutions=rules)",
    # A product of two polynomials of 3000 terms each: nine million products.
    "product": "(objective_big * objective_big)",
}


@pytest.mark.parametrize("logging_setup", ["", DEBUG_LOGGING], ids=["quiet", "debug logging"])
@pytest.mark.parametrize("work", WORK)
def test_an_interrupt_surfaces_promptly(work, logging_setup):
    out = run_child(
        f"""
        {logging_setup}
        variables, objective, rules = projector_groups()
        x = generate_noncommutative_variables("x", 60, hermitian=True)
        y = generate_noncommutative_variables("y", 50, hermitian=True)
        objective_big = sum((xi * yj for xi in x for yj in y), x[0] * 0)
        due = interrupt_after(0.2)
        try:
            {WORK[work]}
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.perf_counter() - due)
        """
    )
    assert out[0] == "interrupted"
    assert float(out[1]) < 0.5


def test_an_interrupt_stops_the_position_table_export():
    # The export of a level-5 matrix (ten million positions) runs without the
    # interpreter lock; an interrupt must still end it, long before the
    # export would have finished.
    out = run_child(
        """
        variables, objective, rules = projector_groups()
        matrix = get_relaxation(variables, 5, objective, substitutions=rules).moment_matrices[0]
        start = time.perf_counter()
        matrix.position_table()
        whole = time.perf_counter() - start
        due = interrupt_after(0.01)
        try:
            matrix.position_table()
            print("finished", whole, 0)
        except KeyboardInterrupt:
            print("interrupted", whole, time.perf_counter() - due)
        """
    )
    assert out[0] == "interrupted"
    assert float(out[2]) < max(0.05, float(out[1]) / 3)


def test_an_interrupt_reaches_the_main_thread_while_another_thread_builds():
    out = run_child(
        """
        variables, objective, rules = projector_groups()
        worker = threading.Thread(
            target=lambda: get_relaxation(variables, 6, objective, substitutions=rules), daemon=True
        )
        worker.start()
        due = interrupt_after(0.2)
        try:
            worker.join()
            print("joined")
        except KeyboardInterrupt:
            print("interrupted", time.perf_counter() - due)
        sys.stdout.flush()
        # The worker cannot be interrupted (signals go to the main thread);
        # leave without waiting for it.
        os._exit(0)
        """
    )
    assert out[0] == "interrupted"
    assert float(out[1]) < 0.5


@pytest.mark.parametrize("kind", ["KeyboardInterrupt", "SystemExit"])
def test_a_stopping_exception_from_a_log_handler_ends_the_build(kind):
    out = run_child(
        f"""
        class Stop(logging.Handler):
            def emit(self, record):
                if record.getMessage().startswith("Generating monomials of length 3"):
                    raise {kind}("from the handler")

        logger = logging.getLogger("kalvorin.relaxations.sdp_relaxation")
        logger.setLevel(logging.DEBUG)
        logger.addHandler(Stop())
        variables, objective, rules = projector_groups()
        start = time.perf_counter()
        try:
            get_relaxation(variables, 6, objective, substitutions=rules)
            print("finished")
        except {kind} as e:
            print(type(e).__name__, str(e).replace(" ", "_"), time.perf_counter() - start)
        """
    )
    assert out[:2] == [kind, "from_the_handler"]
    assert float(out[2]) < 2.0


def test_an_ordinary_exception_from_a_log_handler_leaves_the_build_alone():
    out = run_child(
        """
        class Broken(logging.Handler):
            def emit(self, record):
                raise RuntimeError("broken handler")

        logger = logging.getLogger("kalvorin.relaxations.sdp_relaxation")
        logger.setLevel(logging.DEBUG)
        broken = Broken()
        logger.addHandler(broken)
        seen = []
        sys.unraisablehook = lambda u: seen.append(u.exc_type.__name__)
        variables, objective, rules = projector_groups(2)
        r = get_relaxation(variables, 2, objective, substitutions=rules)
        logger.removeHandler(broken)
        quiet = get_relaxation(variables, 2, objective, substitutions=rules)
        same = r.moment_matrices[0].as_row_col_data_format() == quiet.moment_matrices[0].as_row_col_data_format()
        print(same, len(seen), set(seen))
        """
    )
    assert out[0] == "True"
    assert int(out[1]) > 5
    assert out[2] == "{'RuntimeError'}"


def test_a_keyboard_interrupt_from_a_handler_reaches_the_caller_of_an_emit():
    import logging

    import kalvorin._accelerate as accelerate

    class Stop(logging.Handler):
        def emit(self, record):
            raise KeyboardInterrupt("from the handler")

    logger = logging.getLogger("kalvorin.tests.interrupting")
    logger.setLevel(logging.DEBUG)
    handler = Stop()
    logger.addHandler(handler)
    try:
        with pytest.raises(KeyboardInterrupt, match="from the handler"):
            accelerate._emit_log_record("info", "kalvorin::tests::interrupting", "a record")
    finally:
        logger.removeHandler(handler)


# Side by side: relaxations built in threads while another thread does
# arithmetic give exactly what one after the other gives.


def projector_problem(per_group, level):
    a = generate_noncommutative_variables("A", per_group, projector=True)
    b = generate_noncommutative_variables("B", per_group, projector=True)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    objective = sum((ai * bj for ai in a for bj in b), a[0] * 0)
    return lambda: get_relaxation(a + b, level, objective, substitutions=rules)


def complex_commutative_problem(level):
    z = generate_commutative_variables("z", 3)
    objective = sum((v * v.adjoint() for v in z), z[0] * 0) + 0j
    return lambda: get_relaxation(z, level, objective, operator_constraints=[1 - z[0] * z[0].adjoint() >= 0])


def summary(relaxation):
    return (
        type(relaxation).__name__,
        {k: [str(m) for m in v] for k, v in relaxation.generating_sets.items()},
        {str(k): v for k, v in relaxation.moment_matrices[0].as_row_col_data_format().items()},
        [
            {str(k): v for k, v in m.as_row_col_data_format().items()}
            for m in relaxation.localising_moment_matrices_inequalities[0]
        ],
        str(relaxation.objective),
    )


def arithmetic():
    x = generate_commutative_variables("x", 4, real=True)
    p = sum(x, x[0] * 0) + 1
    return str(p**6)


def test_threads_building_at_once_give_the_serial_results():
    builds = [projector_problem(3, 4), projector_problem(2, 5), complex_commutative_problem(3)]
    expected = [summary(build()) for build in builds] + [arithmetic()]
    results = [None] * 4
    errors = []

    def run(i, work):
        try:
            results[i] = work()
        except BaseException as e:  # noqa: B036 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i, lambda b=b: summary(b()))) for i, b in enumerate(builds)]
    threads.append(threading.Thread(target=run, args=(3, arithmetic)))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert results == expected
