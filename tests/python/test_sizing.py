"""Sizes of relaxations before they are built, checked against real builds,
and the builder's memory guard."""

import pytest

from kalvorin import sizing
from kalvorin.polynomials import generate_commutative_variables, generate_noncommutative_variables
from kalvorin.relaxations import get_relaxation


def commuting_projectors(per_group, level):
    a = generate_noncommutative_variables("A", per_group, projector=True)
    b = generate_noncommutative_variables("B", per_group, projector=True)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    objective = sum((ai * bj for ai in a for bj in b), a[0] * 0)
    return (a + b, level, objective), {"substitutions": rules}


def non_hermitian_complex(level):
    a = generate_noncommutative_variables("A", 2)
    objective = sum((x * x.adjoint() for x in a), a[0] * 0) + 0j
    constraint = 1 - a[0] * a[0].adjoint() >= 0
    return (a, level, objective), {"operator_constraints": [constraint]}


def commutative_with_constraints(level):
    x = generate_commutative_variables("x", 4, real=True)
    objective = sum((v * v for v in x), x[0] * 0)
    return (x, level, objective), {
        "operator_constraints": [1 - x[0] * x[0] - x[1] * x[1] >= 0, x[2] * x[3] == 0.5],
    }


def two_parties(level):
    # Two moment matrix indices, one matrix each.
    a = generate_noncommutative_variables("A", 2, hermitian=True, moment_matrix_id=0)
    b = generate_noncommutative_variables("B", 3, hermitian=True, moment_matrix_id=1)
    return (a + b, level, a[0] * a[1] + a[1] * a[0] + b[0]), {}


PROBLEMS = {
    "4+4 projectors, level 2": lambda: commuting_projectors(4, 2),
    "4+4 projectors, level 4": lambda: commuting_projectors(4, 4),
    "3+3 projectors, level 5": lambda: commuting_projectors(3, 5),
    "complex non-hermitian, level 3": lambda: non_hermitian_complex(3),
    "commutative with constraints, level 3": lambda: commutative_with_constraints(3),
    "two indices, level 3": lambda: two_parties(3),
}


@pytest.mark.parametrize("name", PROBLEMS)
def test_sizes_match_the_built_relaxation(name):
    arguments, keywords = PROBLEMS[name]()
    size = sizing.relaxation_size(*arguments, **keywords)
    quick = sizing.relaxation_size(*arguments, count_moments=False, **keywords)
    built = get_relaxation(*arguments, **keywords)
    assert size.complete and quick.complete
    assert set(size.moment_matrices) == set(built.moment_matrices)
    for k, matrix in built.moment_matrices.items():
        n = matrix.size
        # Orders and cells exact, with or without the count.
        for s in (size, quick):
            assert s.moment_matrices[k].order == n == len(built.generating_sets[k])
            assert s.moment_matrices[k].cells == n * (n + 1) // 2
            assert sum(s.level_sizes[k]) == n
            assert s.level_sizes[k][0] == 1
        # The generating set lists each length block in monomial order, so
        # the block sizes cut it into ascending runs.
        blocks, start = [], 0
        for count in size.level_sizes[k]:
            blocks.append(built.generating_sets[k][start : start + count])
            start += count
        assert all(len(b) > 0 for b in blocks[1:]) or len(blocks) == 1
        # Canonical moments: counted (the task asks for 10 %; the walk is
        # exact).
        moments = len(matrix.as_row_col_data_format())
        assert size.moment_matrices[k].moments_counted
        assert abs(size.moment_matrices[k].moments - moments) <= 0.1 * moments
        assert size.moment_matrices[k].moments == moments
        for kind, localising in (
            ("equalities", built.localising_moment_matrices_equalities[k]),
            ("inequalities", built.localising_moment_matrices_inequalities[k]),
        ):
            sized = getattr(size, f"localising_matrices_{kind}")[k]
            assert [m.order for m in sized] == [m.size for m in localising]
            for m, real in zip(sized, localising):
                assert m.moments >= len(real.as_row_col_data_format())


def test_the_memory_estimate_is_near_the_measured_peak(run_fresh):
    # A build of a few dozen megabytes in a fresh interpreter, so that the
    # peak resident size is the build's.
    out = run_fresh(
        """
        from kalvorin import sizing
        from kalvorin.polynomials import generate_noncommutative_variables
        from kalvorin.relaxations import get_relaxation

        def status(field):
            # VmRSS now, VmHWM the peak (reset below; unlike ru_maxrss it
            # does not carry the parent's peak across exec).
            with open("/proc/self/status") as f:
                for line in f:
                    if line.startswith(field + ":"):
                        return int(line.split()[1]) * 1024

        a = generate_noncommutative_variables("A", 4, projector=True)
        b = generate_noncommutative_variables("B", 4, projector=True)
        rules = {bj * ai: ai * bj for ai in a for bj in b}
        objective = sum((ai * bj for ai in a for bj in b), a[0] * 0)
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        before = status("VmRSS")
        r = get_relaxation(a + b, 4, objective, substitutions=rules)
        peak = status("VmHWM") - before
        # Sized afterwards: the memory the sizing frees would be reused by
        # the build and hide part of its peak.
        estimate = sizing.relaxation_size(a + b, 4, objective, substitutions=rules)
        print(estimate.peak_bytes, peak)
        """
    )
    estimate, peak = map(int, out.split())
    assert 0.65 * peak <= estimate <= 1.5 * peak


@pytest.fixture
def limit():
    yield sizing.set_memory_limit
    sizing.set_memory_limit(sizing.DEFAULT)


def test_a_relaxation_over_the_limit_is_refused_before_it_is_built(limit):
    arguments, keywords = commuting_projectors(4, 4)
    estimate = sizing.relaxation_size(*arguments, **keywords).peak_bytes
    limit(estimate // 2)
    with pytest.raises(ValueError) as refused:
        get_relaxation(*arguments, **keywords)
    message = str(refused.value)
    assert message.startswith("The relaxation would need about ")
    assert "moment matrices of order 865" in message
    assert "kalvorin.sizing.set_memory_limit" in message
    limit(estimate * 2)
    assert get_relaxation(*arguments, **keywords).moment_matrices[0].size == 865
    limit(None)
    assert sizing.memory_limit() is None
    assert get_relaxation(*arguments, **keywords).moment_matrices[0].size == 865


def test_level_255_is_refused_up_front(limit):
    # A small limit keeps the enumeration short; the default limit is
    # checked in a fresh interpreter below.
    limit(64 << 20)
    arguments, keywords = commuting_projectors(4, 255)
    with pytest.raises(ValueError, match=r"^The relaxation would need at least .* more than the limit of 64 MiB"):
        get_relaxation(*arguments, **keywords)
    size = sizing.relaxation_size(*arguments, **keywords)
    assert not size.complete
    assert size.peak_bytes > 64 << 20


def test_the_default_limit_refuses_level_255_and_admits_what_fits(run_fresh):
    out = run_fresh(
        """
        import os, time
        from kalvorin import sizing
        from kalvorin.polynomials import generate_noncommutative_variables
        from kalvorin.relaxations import get_relaxation

        physical = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
        print(sizing.memory_limit() == 2 * physical)
        a = generate_noncommutative_variables("A", 4, projector=True)
        b = generate_noncommutative_variables("B", 4, projector=True)
        rules = {bj * ai: ai * bj for ai in a for bj in b}
        objective = sum((ai * bj for ai in a for bj in b), a[0] * 0)
        start = time.perf_counter()
        try:
            get_relaxation(a + b, 255, objective, substitutions=rules)
        except ValueError as e:
            print(str(e).startswith("The relaxation would need at least"), time.perf_counter() - start)
        # Level 6 needs about 4 GiB: well within the default.
        size = sizing.relaxation_size(a + b, 6, objective, substitutions=rules, count_moments=False)
        print(size.peak_bytes < sizing.memory_limit())
        """
    )
    lines = out.split()
    assert lines[0] == "True"
    assert lines[1] == "True"
    assert float(lines[2]) < 60
    assert lines[3] == "True"


@pytest.mark.parametrize("bad", [0, -2, 1.5, "1 GiB", True])
def test_the_limit_must_be_a_positive_int_or_none(limit, bad):
    with pytest.raises((TypeError, ValueError)):
        limit(bad)


def test_sizing_refuses_what_the_builder_refuses():
    a = generate_noncommutative_variables("A", 1, hermitian=True, moment_matrix_id=0)
    b = generate_noncommutative_variables("B", 1, hermitian=True, moment_matrix_id=1)
    for call in (sizing.relaxation_size, get_relaxation):
        with pytest.raises(ValueError, match="isn't defined using a unique moment matrix identifier"):
            call(a + b, 1, a[0], operator_constraints=[a[0] + b[0] >= 0])
        with pytest.raises(ValueError, match="Variables must be provided."):
            call([], 1, 1.0)


def test_progress_records_give_sizes_and_times(run_fresh):
    out = run_fresh(
        """
        from kalvorin.polynomials import generate_noncommutative_variables
        from kalvorin.relaxations import get_relaxation
        records = capture("kalvorin.relaxations.progress", logging.DEBUG)
        spec = capture("kalvorin.relaxations.sdp_relaxation", logging.DEBUG)
        (h,) = generate_noncommutative_variables("H", 1, hermitian=True)
        get_relaxation([h], 2, h, operator_constraints=[h >= 0])
        for record in records:
            print(record.getMessage())
        print(sum("Generating set of" in r.getMessage() for r in spec))
        """
    )
    lines = out.splitlines()
    assert lines[0].startswith("Generating set of moment matrix identifier 0: 3 monomials (by length: 1, 1, 1) in ")
    assert lines[1].startswith("Moment matrix of identifier 0: order 3, 6 upper-triangle cells, 5 canonical moments")
    assert lines[2].startswith("Localizing matrices of identifier 0: 1 (orders: 2) in ")
    assert lines[3].startswith("Relaxation built in ")
    assert all(line.endswith(" s.") for line in lines[:4])
    # The builder's own logger keeps exactly its own records.
    assert lines[4] == "0"


@pytest.mark.parametrize(
    "level",
    ["1+AB", "2+AAB", [0], "1+AB+BA"],
    ids=["1+AB", "2+AAB", "given monomials", "1+AB+BA"],
)
def test_problem_sizes_match_build_relaxation(level):
    from kalvorin.problems import build_relaxation

    a = generate_noncommutative_variables("A", 2, projector=True)
    b = generate_noncommutative_variables("B", 2, projector=True)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    objective = a[0] * b[0] + a[1] * b[1]
    constraints = [1 - a[0] >= 0]
    if level == [0]:
        # A list has no complete level for localising matrices.
        level = [a[0] * b[1], a[1] * b[0] * a[0]]
        constraints = []
    size = sizing.problem_size(a + b, level, objective, substitutions=rules, operator_constraints=constraints)
    built = build_relaxation(a + b, level, objective, substitutions=rules, operator_constraints=constraints)
    matrix = built.moment_matrices[0]
    assert size.moment_matrices[0].order == matrix.size
    assert size.moment_matrices[0].moments == len(matrix.as_row_col_data_format())
    assert [m.order for m in size.localising_matrices_inequalities[0]] == [
        m.size for m in built.localising_moment_matrices_inequalities[0]
    ]


def test_problem_sizes_with_general_rules_estimate_the_moments():
    from kalvorin.problems import build_relaxation

    p = generate_noncommutative_variables("P", 3, projector=True)
    rules = {p[0] * p[1]: 0, p[1] * p[0]: 0, p[2] * p[2]: 1 - p[0]}
    size = sizing.problem_size(p, 2, p[0] + p[1], substitutions=rules)
    built = build_relaxation(p, 2, p[0] + p[1], substitutions=rules)
    assert size.moment_matrices[0].order == built.moment_matrices[0].size
    assert not size.moment_matrices[0].moments_counted


def test_describe_reads_the_built_relaxation():
    # Two indices, localising matrices of both kinds and a moment constraint.
    a = generate_noncommutative_variables("A", 2, hermitian=True, moment_matrix_id=0)
    b = generate_noncommutative_variables("B", 3, hermitian=True, moment_matrix_id=1)
    relaxation = get_relaxation(
        a + b,
        2,
        a[0] * a[1] + a[1] * a[0] + b[0],
        operator_constraints=[1 - a[0] * a[0] >= 0, b[1] * b[1] == 1, 1 - b[2] >= 0],
        moment_constraints=[a[0] * a[1] + a[1] * a[0] >= 0.5],
    )
    lines = sizing.describe(relaxation).splitlines()
    moments = {k: len(m.as_row_col_data_format()) for k, m in relaxation.moment_matrices.items()}
    assert lines == [
        "RealValuedNonCommutativeSdpRelaxation (real-valued, non-commutative)",
        f"  index 0: 7 generating monomials (degree 0: 1, 1: 2, 2: 4), moment matrix 7 x 7 with {moments[0]} canonical monomials",
        "    1 localising matrices of operator inequality constraints, orders 3",
        f"  index 1: 13 generating monomials (degree 0: 1, 1: 3, 2: 9), moment matrix 13 x 13 with {moments[1]} canonical monomials",
        "    1 localising matrices of operator equality constraints, orders 4",
        "    1 localising matrices of operator inequality constraints, orders 4",
        f"  moment equalities: {len(relaxation.moment_equalities)}, moment inequalities: 1",
    ]


def test_describe_refuses_what_is_not_a_relaxation():
    with pytest.raises(TypeError, match="expected a relaxation"):
        sizing.describe(object())
