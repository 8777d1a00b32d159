"""get_relaxation's argument checks, variant decision and conversion errors
(everything that happens before the relaxation is built)."""

import pytest

from kalvorin.polynomials import RewritingStrategy, generate_commutative_variables, generate_noncommutative_variables
from kalvorin.relaxations import get_relaxation


@pytest.fixture
def x():
    return generate_commutative_variables("x", 2)


@pytest.fixture
def a():
    return generate_noncommutative_variables("A", 2)


@pytest.mark.parametrize(
    "kwargs",
    [
        {"variables": ()},
        {"level": 256},
        {"level": -1},
        {"level": 1.0},
        {"substitutions": []},
        {"operator_constraints": ()},
        {"moment_constraints": {}},
        {"normalization_constraints": "x"},
        {"substitution_strategy": None},
        {"substitution_strategy": 1},
        {"assume_real": 1},
        {"unknown": 1},
    ],
)
def test_argument_types_are_checked_first(x, kwargs):
    arguments = {"variables": [x[0]], "level": 1, "objective": object(), **kwargs}
    with pytest.raises((TypeError, OverflowError)):
        get_relaxation(**arguments)


def test_positional_arguments_stop_at_objective(x):
    with pytest.raises(TypeError):
        get_relaxation([x[0]], 1, x[0], {})


def test_objective_that_is_no_polynomial(x):
    with pytest.raises(ValueError, match=r"^Couldn't convert objective to a supported Polynomial$"):
        get_relaxation([], 1, "objective")


@pytest.mark.parametrize("name, position", [("operator", 0), ("moment", 1), ("normalization", 2)])
def test_list_elements_must_be_constraints(x, name, position):
    lists = [None, None, None]
    lists[position] = [x[0] >= 0, "not a constraint"]
    with pytest.raises(ValueError) as caught:
        get_relaxation(
            [],
            1,
            x[0],
            operator_constraints=lists[0],
            moment_constraints=lists[1],
            normalization_constraints=lists[2],
        )
    assert str(caught.value) == (
        f"Couldn't convert the constraint at index 1 of the {name} constraints to a supported constraint"
    )


def test_once_complex_the_rest_of_each_list_is_not_examined(run_fresh):
    # Run where the relaxation logger has not logged yet: the first record of
    # a target fixes the most verbose level offered to Python.
    out = run_fresh(
        """
        from kalvorin.polynomials import generate_commutative_variables
        from kalvorin.relaxations import get_relaxation
        records = capture("kalvorin.relaxations.sdp_relaxation", logging.INFO)
        (x,) = generate_commutative_variables("x", 1)
        try:
            get_relaxation([], 1, x + 1j, operator_constraints=["skipped"], moment_constraints=[],
                           normalization_constraints=["skipped too"])
        except ValueError as error:
            print([r.getMessage() for r in records] + [str(error)])
        """
    )
    assert eval(out) == [
        "Checking whether the problem is real-valued.",
        "The problem has been found to be complex-valued.",
        "The problem has been found to be complex-valued.",
        "Variables must be provided.",
    ]


@pytest.mark.parametrize(
    "variables, error, message",
    [
        ("empty", ValueError, "Variables must be provided."),
        ("mixed", NotImplementedError,
         "Hybrid polynomials are not handled yet, but both commutative and non-commutative operators have been "
         "detected."),
        ("mixed with junk", ValueError, "Couldn't convert variable at index 2 into a valid operator."),
        ("monomial", ValueError, "Couldn't convert variable at index 0 into a valid operator."),
    ],
)
def test_variables(x, a, variables, error, message):
    values = {
        "empty": [],
        "mixed": [x[0], a[0]],
        "mixed with junk": [x[0], a[0], 3],
        "monomial": [x[0] * x[1]],
    }[variables]
    with pytest.raises(error) as caught:
        get_relaxation(values, 1, 1.0)
    assert str(caught.value) == message


def test_substitution_conversion_errors(x):
    with pytest.raises(ValueError, match=r"^Couldn't convert substitution at index 1 to a monomial\.$"):
        get_relaxation([x[0]], 1, x[0], substitutions={x[0] * x[0]: 1, x[1]: 2})
    with pytest.raises(ValueError, match=r"^Couldn't convert substitution at index 0 to a monomial\.$"):
        get_relaxation([x[0]], 1, x[0], substitutions={"x": x[1]})


def test_objective_of_the_other_kind(a):
    (y,) = generate_commutative_variables("y", 1)
    with pytest.raises(ValueError, match="^Couldn't convert objective polynomial to "
                                         "PythonRealCoefficientsNonCommutativePolynomial$"):
        get_relaxation([a[0]], 1, y)
    with pytest.raises(ValueError, match="^Couldn't convert objective polynomial to "
                                         "PythonComplexCoefficientsNonCommutativePolynomial$"):
        get_relaxation([a[0]], 1, y, moment_constraints=[a[0] == 1j])


def test_assume_real_reports_complex_constraints_by_class(x):
    with pytest.raises(ValueError) as caught:
        get_relaxation([x[0]], 1, x[0], moment_constraints=[x[0] >= 0, x[0] == 1j], assume_real=True)
    assert str(caught.value) == (
        "Couldn't convert moment constraint at index 1 into a PythonRealCoefficientsCommutativeConstraint."
    )
    with pytest.raises(ValueError) as caught:
        get_relaxation([x[0]], 1, x[0], operator_constraints=[x[0] + 1j >= 0], assume_real=True)
    assert str(caught.value) == (
        "Couldn't convert operator constraint at index 0 into a PythonRealCoefficientsCommutativeConstraint. "
        "Operator constraints must be PythonRealCoefficientsCommutativeConstraint instances built from "
        "`==`/`<=`/`>=` between operators/monomials/polynomials."
    )


def test_constraints_of_the_other_kind(a, x):
    with pytest.raises(ValueError) as caught:
        get_relaxation([a[0]], 1, a[0], normalization_constraints=[x[0] == 1])
    assert str(caught.value) == (
        "Couldn't convert normalization constraint at index 0 into a PythonRealCoefficientsNonCommutativeConstraint."
    )
    with pytest.raises(ValueError) as caught:
        get_relaxation([a[0]], 1, a[0] + 1j, moment_constraints=[x[0] == 1])
    assert str(caught.value) == (
        "Couldn't convert moment constraint at index 0 into a PythonComplexCoefficientsNonCommutativeConstraint."
    )


def test_two_polynomial_sides_cannot_be_a_moment_constraint(x):
    with pytest.raises(ValueError, match=r"^Cannot convert this constraint to a \(polynomial, scalar\) form as both "
                                         r"sides are polynomials\.$"):
        get_relaxation([x[0]], 1, x[0], moment_constraints=[x[0] >= x[1]])


@pytest.mark.parametrize("rhs, text", [(1j, "0+i1"), (complex(2, -0.5), "2+i-0.5"), (complex(1, float("nan")), "1+iNaN")])
def test_complex_inequality_bounds_must_be_real(x, rhs, text):
    with pytest.raises(ValueError) as caught:
        get_relaxation([x[0]], 1, x[0], normalization_constraints=[x[0] >= rhs])
    assert str(caught.value) == f"Can't convert complex number {text} with non-zero imaginary part to a real number."


def test_scalar_operator_constraint_with_mixed_indices(x):
    (z,) = generate_commutative_variables("z", 1, moment_matrix_id=1)
    with pytest.raises(ValueError, match="ambiguous"):
        get_relaxation([x[0], z], 1, x[0], operator_constraints=[x[0] + z >= 1])


def test_a_dict_changed_during_the_walk_is_an_internal_error(x):
    import kalvorin

    substitutions = {}

    class Sneaky:
        def __float__(self):
            substitutions[object()] = 1
            raise TypeError

    substitutions[Sneaky()] = x[1]
    with pytest.raises(kalvorin.InternalError):
        get_relaxation([x[0]], 1, x[0], substitutions=substitutions)


def test_negative_zero_imaginary_part_reads_as_real():
    (x,) = generate_commutative_variables("x", 1, real=True)
    r = get_relaxation([x], 1, x * x, moment_constraints=[x >= complex(0.5, -0.0)])
    (pair,) = r.moment_inequalities
    assert pair[1] == 0.5 and type(pair[1]) is float
    assert r.is_real is False


def test_list_subclasses_are_accepted():
    (x,) = generate_commutative_variables("x", 1, real=True)

    class Variables(list):
        pass

    r = get_relaxation(Variables([x]), 1, x, operator_constraints=Variables([x >= 0]))
    assert len(r.inequalities[0]) == 1
