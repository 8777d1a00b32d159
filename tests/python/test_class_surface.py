"""What every interpreter shows of the native classes: instances that take no
attributes, and methods and attributes that carry their docstrings and text
signatures."""

import inspect

import pytest

import kalvorin
from kalvorin.polynomials import RewritingStrategy, generate_commutative_variables, generate_noncommutative_variables
from kalvorin.relaxations import get_relaxation


def _instances():
    (x,) = generate_commutative_variables("x", 1)
    (a,) = generate_noncommutative_variables("A", 1)
    real = get_relaxation([a], 1, a + a.adjoint(), operator_constraints=[a + a.adjoint() >= 0])
    complex_ = get_relaxation([x], 1, x + x.adjoint() + 0j)
    return {
        "commutative operator": x,
        "non-commutative operator": a,
        "commutative monomial": x * x,
        "non-commutative monomial": a * a,
        "real polynomial": x + 1,
        "complex polynomial": a + 1j,
        "constraint": x >= 1,
        "moment matrix": real.moment_matrices[0],
        "localising matrix": real.localising_moment_matrices_inequalities[0][0],
        "real relaxation": real,
        "complex relaxation": complex_,
        "strategy": RewritingStrategy.Greedy,
    }


INSTANCES = _instances()

# A name each class defines as a read-only attribute.
READ_ONLY = {
    "commutative operator": "moment_matrix_id",
    "non-commutative operator": "moment_matrix_id",
    "commutative monomial": "moment_matrix_id",
    "non-commutative monomial": "moment_matrix_id",
    "real polynomial": "is_real",
    "complex polynomial": "is_real",
    "constraint": "lhs",
    "moment matrix": "size",
    "localising matrix": "size",
    "real relaxation": "objective",
    "complex relaxation": "is_real",
}


@pytest.mark.parametrize("kind", INSTANCES)
@pytest.mark.parametrize("name", ["label", "index", "new_attribute", "adjoint"])
def test_instances_take_no_new_attributes(kind, name):
    instance = INSTANCES[kind]
    before = str(instance)
    with pytest.raises(AttributeError):
        setattr(instance, name, "y")
    with pytest.raises(AttributeError):
        delattr(instance, name)
    assert str(instance) == before
    if name != "adjoint":
        assert not hasattr(instance, name)


@pytest.mark.parametrize("kind", READ_ONLY)
def test_read_only_attributes_refuse_writes_and_keep_their_value(kind):
    instance = INSTANCES[kind]
    name = READ_ONLY[kind]
    before = repr(getattr(instance, name))
    with pytest.raises(AttributeError, match="not writable"):
        setattr(instance, name, 3)
    with pytest.raises(AttributeError):
        delattr(instance, name)
    assert repr(getattr(instance, name)) == before


def test_operator_label_and_index_cannot_be_rewritten():
    (a,) = generate_noncommutative_variables("A", 1)
    with pytest.raises(AttributeError):
        a.label = "y"
    with pytest.raises(AttributeError):
        a.moment_matrix_id = 3
    assert str(a) == "A(0)" and a.moment_matrix_id == 0


def _classes():
    seen = []
    for module in (kalvorin.polynomials, kalvorin.relaxations):
        for name in module.__all__:
            value = getattr(module, name)
            if isinstance(value, type) and value not in seen:
                seen.append(value)
    return seen


CLASSES = _classes()
METHODS = [
    (cls, name)
    for cls in CLASSES
    for name, value in sorted(vars(cls).items())
    if not name.startswith("_") and callable(value) and not isinstance(value, (type, RewritingStrategy))
]
# Instance attributes (the strategy's members are class-level constants).
ATTRIBUTES = [
    (cls, name)
    for cls in CLASSES
    if cls is not RewritingStrategy
    for name, value in sorted(vars(cls).items())
    if not name.startswith("_") and hasattr(type(value), "__get__") and not callable(value)
]


def test_the_tables_cover_every_class():
    assert len(CLASSES) == 21
    assert {cls for cls, _ in METHODS} == {cls for cls in CLASSES if cls is not RewritingStrategy and
                                           "Constraint" not in cls.__name__}
    assert len(METHODS) >= 40 and len(ATTRIBUTES) >= 30


@pytest.mark.parametrize("cls, name", METHODS, ids=[f"{c.__name__}.{n}" for c, n in METHODS])
def test_every_method_has_a_text_signature_and_binds_it(cls, name):
    method = getattr(cls, name)
    signature = inspect.signature(method)
    first, *rest = signature.parameters.values()
    assert first.name == "self" and first.kind is inspect.Parameter.POSITIONAL_ONLY
    assert method.__text_signature__.startswith("($self")
    assert method.__name__ == name
    assert method.__qualname__ == f"{cls.__name__}.{name}"
    assert method.__doc__ is None or (isinstance(method.__doc__, str) and method.__doc__.strip())
    instance = next((v for v in INSTANCES.values() if type(v) is cls), None)
    if instance is not None:
        bound = getattr(instance, name)
        assert list(inspect.signature(bound).parameters.values()) == rest
        assert bound.__doc__ == method.__doc__


@pytest.mark.parametrize(
    "cls, name, signature, doc",
    [
        (kalvorin.CommutativeOperator, "adjoint", "(self, /)", "Return the complex conjugate of this operator."),
        (kalvorin.NonCommutativeOperator, "adjoint", "(self, /)",
         "Return the adjoint (Hermitian conjugate) of this operator."),
        (kalvorin.CommutativeMonomial, "adjoint", "(self, /)", "Return the complex conjugate of this monomial."),
        (kalvorin.RealCoefficientsCommutativePolynomial, "degree", "(self, /)", "The maximum total degree"),
        (kalvorin.ComplexCoefficientsNonCommutativePolynomial, "chop", "(self, /, delta=1e-10)", "Return"),
        (kalvorin.RealCoefficientsNonCommutativePolynomial, "is_zero", "(self, /, delta=None)", "Whether"),
        (kalvorin.RealCoefficientsCommutativePolynomial, "change_variables", "(self, /, mapping)", "Evaluate"),
        (kalvorin.RealCoefficientsCommutativePolynomial, "as_dict", "(self, /)", None),
        (kalvorin.ComplexCoefficientsCommutativePolynomial, "by_moment_matrix_id", "(self, /)", None),
        (kalvorin.relaxations.RealValuedNonCommutativeMomentMatrix, "get_canonical", "(self, /, monomial)", "The"),
        (kalvorin.relaxations.ComplexValuedCommutativeMomentMatrix, "as_row_col_data_format", "(self, /)", "A dict"),
        (kalvorin.relaxations.RealValuedCommutativeSdpRelaxation, "rewrite", "(self, /, mon_or_poly)", None),
        (kalvorin.relaxations.ComplexValuedNonCommutativeSdpRelaxation, "change_variables",
         "(self, /, polynomial, mapping)", None),
        (kalvorin.relaxations.RealValuedNonCommutativeSdpRelaxation, "split_into_real_and_imaginary_parts",
         "(self, /, polynomial)", "Split a polynomial of moments"),
    ],
)
def test_method_signatures_and_docstrings(cls, name, signature, doc):
    method = getattr(cls, name)
    assert str(inspect.signature(method)) == signature
    if doc is None:
        assert method.__doc__ is None
    else:
        assert method.__doc__.startswith(doc)


@pytest.mark.parametrize("cls, name", ATTRIBUTES, ids=[f"{c.__name__}.{n}" for c, n in ATTRIBUTES])
def test_attributes_are_read_only_descriptors(cls, name):
    descriptor = vars(cls)[name]
    assert hasattr(type(descriptor), "__set__")
    assert getattr(cls, name) is descriptor


@pytest.mark.parametrize("name, gist", [
    ("generating_sets", "Dictionary of all generating sets"),
    ("moment_matrices", "Dictionary of all moment matrices"),
    ("localising_moment_matrices_inequalities", "The localising matrices of the operator inequality"),
    ("localising_moment_matrices_equalities", "The localising matrices of the operator equality"),
    ("moment_equalities", "List of `(polynomial, value)` pairs"),
    ("moment_inequalities", "List of `(polynomial, value)` pairs"),
])
@pytest.mark.parametrize("cls", [c for c in CLASSES if c.__name__.endswith("SdpRelaxation")])
def test_relaxation_attributes_carry_their_docstrings(cls, name, gist):
    assert getattr(cls, name).__doc__.startswith(gist)


def test_methods_called_through_the_class_check_their_instance():
    (x,) = generate_commutative_variables("x", 1)
    assert str(type(x).adjoint(x)) == str(x.adjoint())
    with pytest.raises(TypeError):
        type(x).adjoint()
    with pytest.raises(TypeError):
        type(x).adjoint(1)
    polynomial = x + 1
    assert str(type(polynomial).chop(polynomial, delta=2)) == "0"


@pytest.mark.parametrize("kind", ["moment matrix", "localising matrix"])
def test_matrices_show_their_class_size_and_canonical_monomials(kind):
    matrix = INSTANCES[kind]
    count = len(matrix.as_row_col_data_format())
    plural = "" if count == 1 else "s"
    expected = f"<{type(matrix).__name__} {matrix.size} x {matrix.size}, {count} canonical monomial{plural}>"
    assert repr(matrix) == str(matrix) == expected


def test_relaxations_keep_the_default_representation():
    # Their classes define no text of their own.
    relaxation = INSTANCES["real relaxation"]
    assert repr(relaxation).startswith(f"<{type(relaxation).__module__}.{type(relaxation).__name__} object at ")
