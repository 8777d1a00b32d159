"""The flat position table of moment and localising matrices: the same data
as `as_row_col_data_format`, as typed arrays read through the buffer
protocol, and the key numbering shared between a moment matrix and its
localising matrices."""

import math
import struct

import pytest

from kalvorin.polynomials import generate_commutative_variables, generate_noncommutative_variables
from kalvorin.relaxations import get_relaxation


def real_commutative():
    x, y = generate_commutative_variables("x", 2, real=True)
    return get_relaxation(
        [x, y], 2, x * y, operator_constraints=[1 - x * x - 2.5 * y >= 0, x == 0.5, 3 + 0 * x >= 0]
    )


def complex_commutative():
    (z,) = generate_commutative_variables("z", 1)
    w = z.adjoint()
    return get_relaxation([z], 2, (1 + 0j) * (z + w), operator_constraints=[(2 - 1j) * z + (2 + 1j) * w >= 0])


def real_noncommutative():
    a0, a1 = generate_noncommutative_variables("A", 2, projector=True)
    (b0,) = generate_noncommutative_variables("B", 1, hermitian=True)
    rules = {b0 * a0: a0 * b0, b0 * a1: a1 * b0, b0 * b0: 1}
    return get_relaxation(
        [a0, a1, b0], 2, a0 * b0 + a1 * b0, substitutions=rules, operator_constraints=[0.75 - a0 - 0.5 * b0 >= 0]
    )


def complex_noncommutative():
    (a,) = generate_noncommutative_variables("A", 1)
    (h,) = generate_noncommutative_variables("H", 1, hermitian=True)
    ad = a.adjoint()
    return get_relaxation(
        [a, h],
        2,
        (1 + 0j) * (a + ad),
        operator_constraints=[(1 + 2j) * a + (1 - 2j) * ad + 3 >= 0, 2j * h + 0 * h >= 0, (1 + 0j) * a >= 0, a * ad == 1],
    )


def two_indices():
    (a,) = generate_noncommutative_variables("A", 1, hermitian=True)
    (b,) = generate_noncommutative_variables("B", 1, hermitian=True, moment_matrix_id=2)
    return get_relaxation([a, b], 1, a + b, operator_constraints=[1 - b * b >= 0])


RELAXATIONS = {
    "real-commutative": real_commutative,
    "complex-commutative": complex_commutative,
    "real-noncommutative": real_noncommutative,
    "complex-noncommutative": complex_noncommutative,
    "two-indices": two_indices,
}


def matrices(relaxation):
    """(label, matrix, its moment matrix) for every moment and localising matrix."""
    out = []
    for index, moment in relaxation.moment_matrices.items():
        out.append((f"moment matrix {index}", moment, moment))
        for kind in ("inequalities", "equalities"):
            for position, local in enumerate(getattr(relaxation, f"localising_moment_matrices_{kind}")[index]):
                out.append((f"localising {kind} {index}.{position}", local, moment))
    return out


def key(monomial):
    return (monomial.moment_matrix_id, str(monomial), hash(monomial))


def bits(value):
    """A float compared bit for bit, so that -0.0 and 0.0 differ."""
    return struct.pack("<d", value)


def flattened(matrix):
    """The rows of the table that `as_row_col_data_format` describes, in its order."""
    rows = []
    for slot, (own, adjoint) in enumerate(matrix.as_row_col_data_format().values()):
        for flag, triple in ((False, own), (True, adjoint)):
            if triple is None:
                continue
            for r, c, v in zip(*triple):
                v = complex(v)
                rows.append((r, c, slot, flag, bits(v.real), bits(v.imag)))
    return rows


@pytest.mark.parametrize("build", RELAXATIONS.values(), ids=RELAXATIONS.keys())
def test_table_matches_the_row_col_data_format(build):
    relaxation = build()
    seen = set()
    for label, matrix, _ in matrices(relaxation):
        table = matrix.position_table()
        exported = matrix.as_row_col_data_format()
        assert [key(m) for m in table["monomials"]] == [key(m) for m in exported], label
        assert table["real_moments"].tolist() == [adjoint is None for _, adjoint in exported.values()], label
        columns = ("rows", "cols", "moments", "adjoint", "real", "imag")
        formats = ("I", "I", "I", "?", "d", "d")
        assert [table[c].format for c in columns] == list(formats), label
        assert len({len(table[c]) for c in columns}) == 1, label
        got = list(
            zip(
                table["rows"].tolist(),
                table["cols"].tolist(),
                table["moments"].tolist(),
                table["adjoint"].tolist(),
                map(bits, table["real"].tolist()),
                map(bits, table["imag"].tolist()),
            )
        )
        assert got == flattened(matrix), label
        seen.add(("empty" if not got else "full", any(v != bits(1.0) for *_, v, _ in got)))
    # Every relaxation in the table has a matrix with coefficients other than one.
    assert ("full", True) in seen


def test_the_table_covers_the_awkward_cases():
    """The complex relaxation above holds what the comparison must see:
    non-real moments with adjoint entries, complex coefficients, and a
    non-real moment with an empty adjoint map (the localising matrix of A
    holds <A> at (0, 0) and nowhere its conjugate)."""
    relaxation = complex_noncommutative()
    tables = [m.position_table() for _, m, _ in matrices(relaxation)]
    assert any(True in t["adjoint"].tolist() for t in tables)
    assert any(any(v != 0.0 for v in t["imag"].tolist()) for t in tables)
    exported = relaxation.localising_moment_matrices_inequalities[0][2].as_row_col_data_format()
    own, adjoint = next(value for monomial, value in exported.items() if str(monomial) == "A(0)")
    assert own == ([0], [0], [1 + 0j]) and adjoint == ([], [], [])


@pytest.mark.parametrize("build", RELAXATIONS.values(), ids=RELAXATIONS.keys())
def test_localising_keys_are_numbered_by_their_moment_matrix(build):
    for label, matrix, moment in matrices(build()):
        slots = moment.key_indices(matrix)
        assert slots.format == "I" and len(slots) == len(matrix.as_row_col_data_format()), label
        keys = moment.position_table()["monomials"]
        assert [key(keys[s]) for s in slots.tolist()] == [key(m) for m in matrix.position_table()["monomials"]]
        # A list of monomials is looked up the same way.
        assert moment.key_indices(matrix.position_table()["monomials"]).tolist() == slots.tolist()


def test_key_indices_refuses_what_is_not_a_key():
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    relaxation = get_relaxation([a, b], 1, a * b + b * a)
    moment = relaxation.moment_matrices[0]
    texts = [str(m) for m in moment.position_table()["monomials"]]
    # Operators and the number 1 convert to monomials, as in indexing.
    assert moment.key_indices((a, 1, a * b)).tolist() == [texts.index(t) for t in ("A(0)", "I_0", "A(0)A(1)")]
    with pytest.raises(KeyError, match=r"A\(0\)A\(0\)A\(1\) is not a canonical monomial of the moment matrix"):
        moment.key_indices([a, a * a * b])
    with pytest.raises(TypeError, match="Couldn't convert to NonCommutativeMonomial"):
        moment.key_indices(["A"])
    with pytest.raises(TypeError, match="a moment matrix of the same class or a sequence"):
        moment.key_indices(3)
    (x,) = generate_commutative_variables("x", 1, real=True)
    other = get_relaxation([x], 1, x).moment_matrices[0]
    with pytest.raises(TypeError, match="a moment matrix of the same class or a sequence"):
        moment.key_indices(other)
    # A localising matrix of another relaxation has keys this one lacks.
    bigger = get_relaxation([a, b], 2, a * b + b * a).moment_matrices[0]
    with pytest.raises(KeyError, match="is not a canonical monomial"):
        moment.key_indices(bigger)


def test_arrays_are_read_only_and_outlive_the_matrix():
    relaxation = complex_noncommutative()
    table = relaxation.moment_matrices[0].position_table()
    del relaxation
    rows = table["rows"]
    view = memoryview(rows)
    assert view.readonly and view.format == "I" and view.itemsize == 4 and len(view) == len(rows) > 0
    with pytest.raises(TypeError):
        view[0] = 7
    with pytest.raises(TypeError):
        rows[0] = 7
    assert view.tolist() == rows.tolist()
    assert math.isfinite(sum(table["real"].tolist()))
    # The bytes are the typed items, native-endian.
    assert struct.unpack(f"={len(rows)}I", view.cast("B").tobytes()) == tuple(rows.tolist())
    assert memoryview(table["adjoint"]).tolist() == table["adjoint"].tolist()


def test_numpy_wraps_the_arrays_without_copying():
    np = pytest.importorskip("numpy")
    table = real_noncommutative().moment_matrices[0].position_table()
    expected = {"rows": np.uint32, "moments": np.uint32, "adjoint": np.bool_, "real": np.float64}
    for name, dtype in expected.items():
        array = np.asarray(table[name])
        assert array.dtype == dtype and array.shape == (len(table[name]),)
        assert not array.flags.writeable and array.flags.aligned
        # Two arrays over one table share memory only when neither copied it.
        assert np.shares_memory(array, np.frombuffer(table[name], dtype=dtype))
        assert np.array_equal(array, table[name].tolist())
    assert np.asarray(table["real_moments"]).all()


def test_repeated_exports_do_not_leak(assert_flat_memory):
    relaxation = complex_noncommutative()
    moment = relaxation.moment_matrices[0]
    local = relaxation.localising_moment_matrices_inequalities[0][0]

    def export():
        table = moment.position_table()
        [memoryview(table[name]).tolist() for name in ("rows", "real", "adjoint")]
        moment.key_indices(local)
        moment.key_indices(table["monomials"][:3])
        try:
            local.key_indices(table["monomials"])
        except KeyError:
            pass

    assert_flat_memory(export, calls=9_000, warmup=3_000)
