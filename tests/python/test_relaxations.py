"""Relaxations end to end: generating sets, moment and localising matrices,
constraints, the relaxation objects and their evaluation and split."""

import math

import pytest

from kalvorin.polynomials import (
    CommutativeMonomial,
    ComplexCoefficientsNonCommutativePolynomial,
    NonCommutativeMonomial,
    RealCoefficientsCommutativePolynomial,
    RewritingStrategy,
    generate_commutative_variables,
    generate_noncommutative_variables,
)
from kalvorin.relaxations import (
    ComplexValuedCommutativeSdpRelaxation,
    ComplexValuedNonCommutativeMomentMatrix,
    ComplexValuedNonCommutativeSdpRelaxation,
    RealValuedCommutativeMomentMatrix,
    RealValuedCommutativeSdpRelaxation,
    RealValuedNonCommutativeMomentMatrix,
    RealValuedNonCommutativeSdpRelaxation,
    get_relaxation,
)

DAGGER = "\u2020"


def texts(values):
    return [str(v) for v in values]


def layout(matrix):
    """{canonical text: (positions, adjoint positions or None)} with positions as
    (row, col, data) triples."""
    out = {}
    for monomial, (own, adjoint) in matrix.as_row_col_data_format().items():
        out[str(monomial)] = (list(zip(*own)), None if adjoint is None else list(zip(*adjoint)))
    return out


@pytest.fixture
def a():
    return generate_noncommutative_variables("A", 1)[0]


def test_one_non_hermitian_operator_real_valued(a):
    r = get_relaxation([a], 1, a + a.adjoint())
    assert type(r) is RealValuedNonCommutativeSdpRelaxation and r.is_real is True
    assert texts(r.generating_sets[0]) == ["I_0", "A(0)", f"A(0)^{DAGGER}"]
    m = r.moment_matrices[0]
    assert type(m) is RealValuedNonCommutativeMomentMatrix and m.size == 3
    assert layout(m) == {
        "I_0": ([(0, 0, 1.0)], None),
        "A(0)": ([(0, 1, 1.0), (0, 2, 1.0), (1, 0, 1.0), (2, 0, 1.0)], None),
        f"A(0)A(0)^{DAGGER}": ([(2, 2, 1.0)], None),
        f"A(0)^{DAGGER}A(0)": ([(1, 1, 1.0)], None),
        f"A(0)^{DAGGER}A(0)^{DAGGER}": ([(1, 2, 1.0), (2, 1, 1.0)], None),
    }
    assert m.get_canonical(a**1) == (a**1, False, True)
    canonical, through_adjoint, real = m.get_canonical(a.adjoint() ** 1)
    assert str(canonical) == "A(0)" and through_adjoint is True and real is True
    assert r.moment_equalities[0][1] == 1.0 and str(r.moment_equalities[0][0]) == "I"
    assert r.moment_inequalities == []
    assert r.equalities == {} and r.inequalities == {}
    assert r.localising_moment_matrices_equalities == {0: []}
    assert r.localising_moment_matrices_inequalities == {0: []}


def test_one_non_hermitian_operator_complex_valued(a):
    r = get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()))
    assert type(r) is ComplexValuedNonCommutativeSdpRelaxation and r.is_real is False
    m = r.moment_matrices[0]
    assert type(m) is ComplexValuedNonCommutativeMomentMatrix
    one = 1 + 0j
    assert layout(m) == {
        "I_0": ([(0, 0, one)], None),
        "A(0)": ([(0, 1, one), (2, 0, one)], [(0, 2, one), (1, 0, one)]),
        f"A(0)A(0)^{DAGGER}": ([(2, 2, one)], None),
        f"A(0)^{DAGGER}A(0)": ([(1, 1, one)], None),
        f"A(0)^{DAGGER}A(0)^{DAGGER}": ([(1, 2, one)], [(2, 1, one)]),
    }
    assert m.get_canonical(a**1)[1:] == (False, False)
    canonical, through_adjoint, real = m.get_canonical(a.adjoint() ** 1)
    assert str(canonical) == "A(0)" and (through_adjoint, real) == (True, False)
    assert m[a] == ([0, 2], [1, 0], [one, one])
    assert m[a.adjoint()] == ([0, 1], [2, 0], [one, one])
    assert all(type(v) is complex for v in m[a][2])
    assert type(r.moment_equalities[0][1]) is complex


def test_hermitian_and_projector_generating_sets():
    (h,) = generate_noncommutative_variables("H", 1, hermitian=True)
    assert texts(get_relaxation([h], 1, h).generating_sets[0]) == ["I_0", "H(0)"]
    assert texts(get_relaxation([h], 2, h).generating_sets[0]) == ["I_0", "H(0)", "H(0)H(0)"]
    (p,) = generate_noncommutative_variables("P", 1, projector=True)
    assert texts(get_relaxation([p], 3, p).generating_sets[0]) == ["I_0", "P(0)"]


def test_level_zero():
    (h,) = generate_noncommutative_variables("H", 2, hermitian=True)[:1]
    r = get_relaxation([h], 0, h * 0)
    assert texts(r.generating_sets[0]) == ["I_0"]
    assert layout(r.moment_matrices[0]) == {"I_0": ([(0, 0, 1.0)], None)}


def test_two_real_commutative_variables_at_level_two():
    x, y = generate_commutative_variables("x", 2, real=True)
    r = get_relaxation([x, y], 2, x * y)
    assert type(r) is RealValuedCommutativeSdpRelaxation
    assert texts(r.generating_sets[0]) == ["1", "x_(0)", "x_(1)", "x_(0)x_(1)", "x_(0)^2", "x_(1)^2"]
    m = r.moment_matrices[0]
    assert type(m) is RealValuedCommutativeMomentMatrix and m.size == 6
    # Every position is recorded exactly once, each moment where its product stands.
    seen = {}
    for monomial, ((rows, cols, data), adjoint) in m.as_row_col_data_format().items():
        assert adjoint is None and set(data) == {1.0}
        for position in zip(rows, cols):
            assert position not in seen
            seen[position] = str(monomial)
    assert len(seen) == 36
    assert seen[(1, 2)] == seen[(0, 3)] == seen[(3, 0)] == "x_(0)x_(1)"
    assert seen[(4, 5)] == "x_(0)^2x_(1)^2" and seen[(3, 3)] == "x_(0)^2x_(1)^2"
    assert all(type(g) is CommutativeMonomial for g in r.generating_sets[0])


def test_substitutions_shrink_the_generating_set():
    (a0,) = generate_noncommutative_variables("A", 1, hermitian=True)
    r = get_relaxation([a0], 2, a0, substitutions={a0 * a0: 1})
    assert texts(r.generating_sets[0]) == ["I_0", "A(0)"]
    assert str(r.rewrite(a0 * a0 * a0)) == "A(0)"


def test_two_indices_get_two_matrices_and_default_normalisations():
    (a0,) = generate_noncommutative_variables("A", 1, hermitian=True)
    (b0,) = generate_noncommutative_variables("B", 1, hermitian=True, moment_matrix_id=1)
    r = get_relaxation([b0, a0], 1, a0 + b0)
    assert list(r.moment_matrices) == [0, 1] and list(r.generating_sets) == [0, 1]
    assert texts(r.generating_sets[1]) == ["I_1", "B(0)"]
    pairs = r.moment_equalities
    assert [(str(p), [m.moment_matrix_id for m in p.as_dict()], v) for p, v in pairs] == [
        ("I", [0], 1.0),
        ("I", [1], 1.0),
    ]
    _, i0 = generate_noncommutative_variables("A", 0, return_identity=True)
    r = get_relaxation([b0, a0], 1, a0 + b0, normalization_constraints=[i0 == 0.5], moment_constraints=[a0 >= -1])
    pairs = r.moment_equalities
    assert [(p.as_dict().popitem()[0].moment_matrix_id, v) for p, v in pairs] == [(0, 0.5), (1, 1.0)]
    assert [(str(p), v) for p, v in r.moment_inequalities] == [("A(0)", -1.0)]


def test_dict_keys_come_out_in_ascending_index():
    ops = [generate_commutative_variables(l, 1, moment_matrix_id=k, real=True)[0] for l, k in (("x", 3), ("y", 0), ("z", 1))]
    r = get_relaxation(ops, 1, ops[0] + ops[1] + ops[2])
    assert list(r.moment_matrices) == [0, 1, 3]
    assert list(r.localising_moment_matrices_inequalities) == [0, 1, 3]


def test_operator_constraints_and_localising_matrices():
    (x,) = generate_commutative_variables("x", 1, real=True)
    r = get_relaxation([x], 1, x, operator_constraints=[1 - x * x >= 0, x == 0.5, 3 + 0 * x >= 0])
    assert [str(p) for p in r.inequalities[0]] == ["1 - x_(0)^2", "3"]
    assert [str(p) for p in r.equalities[0]] == ["-0.5 + x_(0)"]
    degree_two, constant = r.localising_moment_matrices_inequalities[0]
    assert degree_two.size == 1
    assert layout(degree_two) == {"1": ([(0, 0, 1.0)], None), "x_(0)^2": ([(0, 0, -1.0)], None)}
    assert constant.size == 2
    assert layout(constant) == {
        "1": ([(0, 0, 3.0)], None),
        "x_(0)": ([(0, 1, 3.0), (1, 0, 3.0)], None),
        "x_(0)^2": ([(1, 1, 3.0)], None),
    }
    (equality,) = r.localising_moment_matrices_equalities[0]
    assert equality.size == 1 and layout(equality) == {"1": ([(0, 0, -0.5)], None), "x_(0)": ([(0, 0, 1.0)], None)}


def test_localising_matrix_of_a_plus_its_adjoint_in_a_complex_relaxation(a):
    r = get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()), operator_constraints=[a + a.adjoint() >= 0])
    (matrix,) = r.localising_moment_matrices_inequalities[0]
    assert matrix.size == 1
    assert layout(matrix) == {"A(0)": ([(0, 0, 1 + 0j)], [(0, 0, 1 + 0j)])}


def test_imaginary_coefficient_on_a_real_moment_mirrors_with_its_conjugate():
    (h,) = generate_noncommutative_variables("H", 1, hermitian=True)
    r = get_relaxation([h], 2, h + 0j, operator_constraints=[2j * h + 0 * h >= 0])
    (matrix,) = r.localising_moment_matrices_inequalities[0]
    positions = layout(matrix)["H(0)H(0)"][0]
    assert (0, 1, 2j) in positions and (1, 0, -2j) in positions


def _signed(z):
    """A complex number with the signs of both parts spelled out, so that
    -0.0 and 0.0 tell apart in an assertion."""
    return (z.real, math.copysign(1.0, z.real), z.imag, math.copysign(1.0, z.imag))


def test_a_new_canonical_entry_stores_the_mirrored_conjugate_as_it_is():
    # 1j * y^2 - 1 at level 2: the first term that meets y is -y at (0, 1), so
    # y's entry is created there and its mirror (1, 0) holds conj(-1+0i),
    # which is -1-0i: the sign of the zero imaginary part is kept.
    (y,) = generate_commutative_variables("y", 1)
    r = get_relaxation([y], 2, y + y.adjoint(), operator_constraints=[1j * y * y >= 1])
    (matrix,) = r.localising_moment_matrices_inequalities[0]
    own, mirrored = layout(matrix)["y_(0)"]
    own, mirrored = {(i, j): v for i, j, v in own}, {(i, j): v for i, j, v in mirrored}
    assert _signed(mirrored[1, 0]) == (-1.0, -1.0, 0.0, -1.0)
    assert _signed(own[0, 1]) == _signed(mirrored[1, 0].conjugate())


@pytest.mark.parametrize(
    "constraints, message",
    [
        ("mixed", "The polynomial at index 0 in the operator equality constraints isn't defined using a unique "
                  "moment matrix identifier."),
        ("unknown", "The polynomial at index 1 in the operator inequality constraints is defined using the moment "
                    "matrix identifier 2 which isn't associated with a moment matrix."),
    ],
)
def test_operator_constraint_index_messages(constraints, message):
    (a0,) = generate_noncommutative_variables("A", 1, hermitian=True)
    (b0,) = generate_noncommutative_variables("B", 1, hermitian=True, moment_matrix_id=1)
    (c0,) = generate_noncommutative_variables("C", 1, hermitian=True, moment_matrix_id=2)
    given = {"mixed": [a0 + b0 == 0], "unknown": [a0 >= 0, c0 >= 0]}[constraints]
    with pytest.raises(ValueError) as caught:
        get_relaxation([a0, b0], 1, a0, operator_constraints=given)
    assert str(caught.value) == message


def test_operator_constraints_beyond_twice_the_level_are_refused():
    (x,) = generate_commutative_variables("x", 1, real=True)
    with pytest.raises(ValueError) as caught:
        get_relaxation([x], 1, x, operator_constraints=[x >= 0, x**3 >= 0])
    message = str(caught.value)
    assert "index 1" in message and "inequality" in message and "3" in message and "level 1" in message
    with pytest.raises(ValueError, match="equality"):
        get_relaxation([x], 1, x, operator_constraints=[x**4 == 1])


def test_objective_must_be_hermitian(a):
    with pytest.raises(ValueError) as caught:
        get_relaxation([a], 1, a - a.adjoint())
    assert str(caught.value) == (
        f"The objective polynomial must be hermitian but its difference with its adjoint is "
        f"2 * A(0) - 2 * A(0)^{DAGGER}."
    )


@pytest.mark.parametrize(
    "objective, constraints, expected",
    [
        (lambda x: x, [], RealValuedCommutativeSdpRelaxation),
        (lambda x: 2, [], RealValuedCommutativeSdpRelaxation),
        (lambda x: x * x, [], RealValuedCommutativeSdpRelaxation),
        (lambda x: x + 0j, [], ComplexValuedCommutativeSdpRelaxation),
        (lambda x: 1 + 0j, [], ComplexValuedCommutativeSdpRelaxation),
        (lambda x: x, [lambda x: x >= 0, lambda x: x == 1 + 0j], ComplexValuedCommutativeSdpRelaxation),
    ],
)
def test_variant_follows_argument_types(objective, constraints, expected):
    (x,) = generate_commutative_variables("x", 1, real=True)
    r = get_relaxation([x], 1, objective(x), moment_constraints=[c(x) for c in constraints])
    assert type(r) is expected


def test_assume_real_builds_a_real_relaxation():
    (x,) = generate_commutative_variables("x", 1, real=True)
    assert type(get_relaxation([x], 1, x, assume_real=True)) is RealValuedCommutativeSdpRelaxation


def test_substitution_to_one_takes_the_index_of_its_key():
    (b,) = generate_noncommutative_variables("B", 1, hermitian=True, moment_matrix_id=2)
    r = get_relaxation([b], 2, b, substitutions={b * b: 1})
    assert texts(r.generating_sets[2]) == ["I_2", "B(0)"]
    assert r.rewrite(b * b).moment_matrix_id == 2


def test_later_duplicate_substitution_keys_win():
    (h,) = generate_noncommutative_variables("H", 1, hermitian=True)
    # Equal monomials are one dict key; the later value is the one kept.
    r = get_relaxation([h], 2, h, substitutions={h * h: h, (h * h) ** 1: 1})
    assert str(r.rewrite(h * h)) == "I_0"


def test_rewrite_results():
    (x,) = generate_commutative_variables("x", 1, real=True)
    r = get_relaxation([x], 2, x, substitutions={x * x: 1})
    assert type(r.rewrite(x)) is CommutativeMonomial
    assert type(r.rewrite(x + 0)) is RealCoefficientsCommutativePolynomial
    assert str(r.rewrite(x**3)) == "x_(0)"
    assert str(r.rewrite(2 * x**2 + x)) == "2 + x_(0)"
    one = r.rewrite(1)
    assert type(one) is CommutativeMonomial and len(one) == 0 and one.moment_matrix_id == 0
    assert str(r.rewrite(3)) == "3"
    with pytest.raises(TypeError, match="^Couldn't convert to PythonRealCoefficientsCommutativePolynomial$"):
        r.rewrite(generate_noncommutative_variables("A", 1)[0])
    with pytest.raises(TypeError):
        r.rewrite("x")


@pytest.mark.parametrize(
    "rules",
    [
        lambda a: {a: a * a},
        lambda a: {1: a},
        lambda a: {a * a: a * a * a},
    ],
)
def test_runaway_rewriting_is_stopped(rules):
    (a,) = generate_noncommutative_variables("A", 1)
    with pytest.raises(ValueError):
        get_relaxation([a], 2, a + a.adjoint(), substitutions=rules(a))


def test_runaway_rules_are_harmless_without_greedy_rewriting():
    (a,) = generate_noncommutative_variables("A", 1)
    r = get_relaxation([a], 1, a + a.adjoint(), substitutions={a: a * a},
                       substitution_strategy=getattr(RewritingStrategy, "None"))
    assert texts(r.generating_sets[0]) == ["I_0", "A(0)", f"A(0)^{DAGGER}"]


def test_getters_hand_out_fresh_copies(a):
    r = get_relaxation([a], 1, a + a.adjoint())
    first, second = r.moment_matrices, r.moment_matrices
    assert first is not second and first[0] is not second[0]
    assert layout(first[0]) == layout(second[0])
    assert r.objective is not r.objective
    with pytest.raises(AttributeError):
        r.objective = a + 1


def test_indexing_and_membership(a):
    r = get_relaxation([a], 1, a + a.adjoint())
    m = r.moment_matrices[0]
    (b,) = generate_noncommutative_variables("A", 1, moment_matrix_id=1)
    assert m[1] == ([0], [0], [1.0])
    with pytest.raises(KeyError, match="Couldn't find monomial A\\(0\\) in the moment matrix."):
        m[b]
    with pytest.raises(KeyError, match="Couldn't find monomial A\\(0\\)A\\(0\\)A\\(0\\) or its adjoint"):
        m.get_canonical(a * a * a)
    with pytest.raises(TypeError):
        m.get_canonical(a)
    with pytest.raises(TypeError, match="Couldn't convert to NonCommutativeMonomial"):
        m[2]
    assert a in m and a.adjoint() in m and 1 in m
    assert b not in m and (a * a * a) not in m and "x" not in m and 2 not in m


def test_change_variables_uses_canonical_values_and_conjugates(a):
    r = get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()))
    class Value(complex):
        def conj(self):
            return Value(self.conjugate())

    z = Value(2, 3)
    assert r.change_variables((1 + 0j) * a.adjoint(), {a**1: z}) == complex(2, -3)
    assert r.change_variables((1 + 0j) * a, {a**1: z}) == complex(2, 3)
    with pytest.raises(ValueError, match=f"^Couldn't find monomial A\\(0\\)\\^{DAGGER} in the provided mapping\\.$"):
        r.change_variables((1 + 0j) * a.adjoint(), {a.adjoint() ** 1: z})
    with pytest.raises(ValueError, match="^Can't replace the Zero polynomial\\.$"):
        r.change_variables((1 + 0j) * (a - a), {})
    with pytest.raises(TypeError):
        r.change_variables(a, {a**1: z})
    with pytest.raises(TypeError):
        r.change_variables(a + 1, {a**1: z})  # real polynomial in a complex relaxation
    with pytest.raises(TypeError):
        r.change_variables((1 + 0j) * a, [])


def test_change_variables_never_conjugates_a_canonical_monomial():
    (a,) = generate_noncommutative_variables("A", 1)
    r = get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()))

    class NoConj:
        def __mul__(self, other):
            return 7

    assert r.change_variables((1 + 0j) * a, {a**1: NoConj()}) == 7
    with pytest.raises(AttributeError):
        r.change_variables((1 + 0j) * a.adjoint(), {a**1: NoConj()})


def test_change_variables_and_split_need_a_known_index(a):
    r = get_relaxation([a], 1, a + a.adjoint())
    (c,) = generate_noncommutative_variables("C", 1, moment_matrix_id=3)
    message = "^Couldn't find the moment matrix identifier 3 associated to the monomial C\\(0\\) in the moment matrices\\.$"
    with pytest.raises(ValueError, match=message):
        r.split_into_real_and_imaginary_parts(c + 0)
    with pytest.raises(ValueError, match=message):
        r.change_variables(c + 0, {c: 1})


def test_split_of_a_complex_relaxation(a):
    r = get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()))
    real, imaginary = r.split_into_real_and_imaginary_parts((1 + 0j) * a.adjoint())
    assert {str(k): v for k, v in real.items()} == {"A(0)": (1.0, 0.0)}
    assert {str(k): v for k, v in imaginary.items()} == {"A(0)": (0.0, -1.0)}
    assert r.split_into_real_and_imaginary_parts((1 + 0j) * (a + a.adjoint()))[1] is None
    assert r.split_into_real_and_imaginary_parts((1 + 0j) * (a - a)) == ({}, None)
    assert r.split_into_real_and_imaginary_parts(3 * a - 3 * a + 0j) == ({}, None)


def test_split_keeps_the_imaginary_part_of_a_coefficient_on_a_real_moment(a):
    r = get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()))
    _, identity = generate_noncommutative_variables("A", 0, return_identity=True)
    real, imaginary = r.split_into_real_and_imaginary_parts(1j * identity + 0)
    assert real == {}
    assert {str(k): v for k, v in imaginary.items()} == {"I_0": (1.0, None)}
    real, imaginary = r.split_into_real_and_imaginary_parts((2 + 5j) * identity + 0)
    assert {str(k): v for k, v in real.items()} == {"I_0": (2.0, None)}
    assert {str(k): v for k, v in imaginary.items()} == {"I_0": (5.0, None)}


def test_split_of_a_real_relaxation_has_no_imaginary_part(a):
    r = get_relaxation([a], 1, a + a.adjoint())
    real, imaginary = r.split_into_real_and_imaginary_parts(2 * a + 3 * a.adjoint())
    assert {str(k): v for k, v in real.items()} == {"A(0)": (5.0, None)}
    assert imaginary is None


def test_hash_colliding_monomials_stay_apart_in_every_dict():
    (a,) = generate_noncommutative_variables("A", 1, hermitian=True)
    (l,) = generate_noncommutative_variables("\u0141", 1, hermitian=True)
    assert hash(a) == hash(l)
    r = get_relaxation([a, l], 1, a + l)
    matrix = r.moment_matrices[0].as_row_col_data_format()
    assert "A(0)" in texts(matrix) and "\u0141(0)" in texts(matrix)
    assert len(matrix) == len(set(texts(matrix)))
    real, _ = r.split_into_real_and_imaginary_parts(a + 2 * l)
    assert {str(k): v for k, v in real.items()} == {"A(0)": (1.0, None), "\u0141(0)": (2.0, None)}
    assert r.change_variables(a + 2 * l, {a**1: 10.0, l**1: 100.0}) == 210.0


def test_relaxation_debug_records(run_fresh):
    out = run_fresh(
        """
        from kalvorin.polynomials import generate_noncommutative_variables
        from kalvorin.relaxations import get_relaxation
        records = capture("kalvorin.relaxations.sdp_relaxation", logging.DEBUG)
        (h,) = generate_noncommutative_variables("%", 1, hermitian=True)
        get_relaxation([h], 1, h, operator_constraints=[h >= 0])
        for record in records:
            print(record.levelname, record.getMessage())
        """
    )
    assert out.splitlines() == [
        "INFO Checking whether the problem is real-valued.",
        "DEBUG Converting substitutions.",
        "DEBUG Setting real-valued relaxation.",
        "DEBUG Converting operator constraints.",
        "DEBUG Adding polynomial at index 0 to the inequalities. (%(0))",
        "DEBUG Converting moment constraints.",
        "DEBUG Converting normalization constraints.",
        "INFO Setting relaxation.",
        "DEBUG Partitioning operator equalities constraints.",
        "DEBUG Partitioning operator inequalities constraints.",
        "DEBUG Setting default normalization constraint for the moment matrix at index 0.",
        "DEBUG Rewriting objective.",
        "DEBUG Checking if objective is hermitian.",
        "DEBUG Generating indexing set for moment matrix identifier 0.",
        "DEBUG Generating monomials of length 1.",
        "DEBUG Computing localizing matrices for equality constraints.",
        "DEBUG Computing localizing matrices for inequality constraints.",
        "INFO Finished setting relaxation.",
    ]
