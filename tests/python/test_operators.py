import pytest

from kalvorin.polynomials import (
    CommutativeMonomial,
    CommutativeOperator,
    NonCommutativeMonomial,
    NonCommutativeOperator,
    generate_commutative_variables,
    generate_noncommutative_variables,
)

GENERATORS = [
    pytest.param(generate_commutative_variables, "real", CommutativeOperator, "{}_({})", id="commutative"),
    pytest.param(generate_noncommutative_variables, "hermitian", NonCommutativeOperator, "{}({})", id="noncommutative"),
]

K = 0x93D765DD
MASK = 0xFFFFFFFF


def reference_hash(values):
    h = 0
    for v in values:
        h = ((h + v) * K) & MASK
    h = ((h << 15) | (h >> 17)) & MASK
    h = h - (1 << 32) if h >= 1 << 31 else h
    return -2 if h == -1 else h


@pytest.mark.parametrize("generate, flag, cls, template", GENERATORS)
def test_generation_gives_consecutive_indices(generate, flag, cls, template):
    made = generate("A", 3, starting_index=5, moment_matrix_id=1)
    assert [type(v) for v in made] == [cls] * 3
    assert [str(v) for v in made] == [template.format("A", i) for i in (5, 6, 7)]
    assert [repr(v) for v in made] == [str(v) for v in made]
    assert [v.moment_matrix_id for v in made] == [1, 1, 1]
    assert generate("A", 0) == []


@pytest.mark.parametrize("generate, flag, cls, template", GENERATORS)
def test_generation_is_not_remembered(generate, flag, cls, template):
    first, second = generate("x", 1)[0], generate("x", 1)[0]
    assert first is not second
    assert hash(first) == hash(second)


@pytest.mark.parametrize("generate, flag, cls, template", GENERATORS)
def test_index_255_is_the_last_representable(generate, flag, cls, template):
    (last,) = generate("z", 1, starting_index=255)
    assert str(last) == template.format("z", 255)
    assert len(generate("z", 255, starting_index=1)) == 255


@pytest.mark.parametrize("generate, flag, cls, template", GENERATORS)
@pytest.mark.parametrize("start, number", [(255, 2), (200, 57), (2, 255)])
def test_indices_past_255_are_refused(generate, flag, cls, template, start, number):
    with pytest.raises(ValueError, match="255"):
        generate("z", number, starting_index=start)


@pytest.mark.parametrize("generate, flag, cls, template", GENERATORS)
@pytest.mark.parametrize(
    "args, kwargs, error",
    [
        (("xy", 1), {}, ValueError),
        (("", 1), {}, ValueError),
        ((1, 1), {}, TypeError),
        (("x", 256), {}, OverflowError),
        (("x", -1), {}, OverflowError),
        (("x", 1.0), {}, TypeError),
        (("x", 1), {"moment_matrix_id": 256}, OverflowError),
        (("x", 1), {"starting_index": "0"}, TypeError),
        (("x", 1), {"projector": 1}, TypeError),
        (("x", 1), {"return_identity": None}, TypeError),
        (("x",), {}, TypeError),
        (("x", 1, 0), {}, TypeError),
        (("x", 1), {"unknown": True}, TypeError),
    ],
)
def test_arguments_are_checked(generate, flag, cls, template, args, kwargs, error):
    with pytest.raises(error):
        generate(*args, **kwargs)


@pytest.mark.parametrize("generate, flag, cls, template", GENERATORS)
def test_flag_must_be_a_bool(generate, flag, cls, template):
    with pytest.raises(TypeError, match=flag):
        generate("x", 1, **{flag: 1})


@pytest.mark.parametrize("generate, flag, cls, template", GENERATORS)
def test_labels_and_numbers_convert_by_keyword_and_index(generate, flag, cls, template):
    class Two:
        def __index__(self):
            return 2

    assert len(generate(label="y", number=Two())) == 2


def test_adjoint_of_noncommutative_operators():
    a, h = generate_noncommutative_variables("A", 1)[0], generate_noncommutative_variables("H", 1, hermitian=True)[0]
    assert str(a.adjoint()) == "A(0)^\u2020"
    assert str(a.adjoint().adjoint()) == "A(0)"
    assert hash(a.adjoint().adjoint()) == hash(a)
    assert str(h.adjoint()) == "H(0)"
    assert hash(h.adjoint()) == hash(h)
    assert type(a.adjoint()) is NonCommutativeOperator


def test_adjoint_of_commutative_variables():
    x = generate_commutative_variables("x", 13)[12]
    r = generate_commutative_variables("r", 1, real=True)[0]
    assert str(x.adjoint()) == "x_(12)^*"
    assert str(x.adjoint().adjoint()) == "x_(12)"
    assert str(r.adjoint()) == "r_(0)"


@pytest.mark.parametrize("generate, flag, cls, template", GENERATORS)
def test_projectors_are_self_adjoint(generate, flag, cls, template):
    (p,) = generate("P", 1, projector=True)
    assert str(p.adjoint()) == str(p)
    assert hash(p.adjoint()) == hash(p)


@pytest.mark.parametrize(
    "label, index, moment_matrix_id",
    [("x", 0, 0), ("y", 7, 3), ("\u0141", 255, 255), ("\U0001F600", 12, 1)],
)
def test_commutative_hash_folds_the_full_label(label, index, moment_matrix_id):
    (x,) = generate_commutative_variables(label, 1, starting_index=index, moment_matrix_id=moment_matrix_id)
    assert hash(x) == reference_hash([ord(label), index, 0, moment_matrix_id])
    assert hash(x.adjoint()) == reference_hash([ord(label), index, 1, moment_matrix_id])


@pytest.mark.parametrize(
    "label, index, moment_matrix_id",
    [("A", 0, 0), ("B", 9, 2), ("\u0141", 255, 255)],
)
def test_noncommutative_hash_folds_the_low_byte_of_the_label(label, index, moment_matrix_id):
    (a,) = generate_noncommutative_variables(label, 1, starting_index=index, moment_matrix_id=moment_matrix_id)
    assert hash(a) == reference_hash([index, ord(label) & 0xFF, 0, moment_matrix_id])
    assert hash(a.adjoint()) == reference_hash([index, ord(label) & 0xFF, 1, moment_matrix_id])


def test_labels_sharing_a_low_byte_collide_only_for_noncommutative_operators():
    (a,), (l,) = generate_noncommutative_variables("A", 1), generate_noncommutative_variables("\u0141", 1)
    assert hash(a) == hash(l)
    (x,), (y,) = generate_commutative_variables("A", 1), generate_commutative_variables("\u0141", 1)
    assert hash(x) != hash(y)


def test_flags_do_not_enter_the_hash():
    (plain,) = generate_commutative_variables("x", 1)
    (real,) = generate_commutative_variables("x", 1, real=True)
    (projector,) = generate_commutative_variables("x", 1, projector=True)
    assert hash(plain) == hash(real) == hash(projector)


@pytest.mark.parametrize(
    "generate, monomial_class",
    [(generate_commutative_variables, CommutativeMonomial), (generate_noncommutative_variables, NonCommutativeMonomial)],
)
def test_identity_is_returned_on_request(generate, monomial_class):
    made, identity = generate("A", 2, moment_matrix_id=3, return_identity=True)
    assert len(made) == 2
    assert type(identity) is monomial_class
    assert len(identity) == 0
    assert identity.moment_matrix_id == 3
    assert repr(identity) == str(identity)
    assert str(identity.adjoint()) == str(identity)
    empty, identity = generate("A", 0, return_identity=True)
    assert empty == [] and identity.moment_matrix_id == 0


def test_identity_texts_and_hashes():
    _, ci = generate_commutative_variables("x", 0, moment_matrix_id=2, return_identity=True)
    _, ni = generate_noncommutative_variables("A", 0, moment_matrix_id=2, return_identity=True)
    assert str(ci) == "1"
    assert str(ni) == "I_2"
    rotated = reference_hash([2])  # ((0 + 2) * K) rotated
    assert hash(ci) == rotated
    assert hash(ni) == reference_hash([2])


def test_operators_have_no_writable_attributes():
    (x,) = generate_commutative_variables("x", 1)
    with pytest.raises(AttributeError):
        x.moment_matrix_id = 3
