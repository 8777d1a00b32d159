import ctypes
import importlib
import inspect
import sys

import pytest

import kalvorin
import kalvorin._accelerate as accelerate

# Calling C entry points through ctypes needs CPython's ctypes.PyDLL.
needs_pydll = pytest.mark.skipif(not hasattr(ctypes, "PyDLL"), reason="ctypes.PyDLL is CPython's")

CLASSES = {
    "kalvorin.polynomials": ["RewritingStrategy"],
    "kalvorin.polynomials.commutative_polynomials": [
        "CommutativeOperator",
        "CommutativeMonomial",
        "RealCoefficientsCommutativePolynomial",
        "ComplexCoefficientsCommutativePolynomial",
    ],
    "kalvorin.polynomials.noncommutative_polynomials": [
        "NonCommutativeOperator",
        "NonCommutativeMonomial",
        "RealCoefficientsNonCommutativePolynomial",
        "ComplexCoefficientsNonCommutativePolynomial",
    ],
    "kalvorin.relaxations": [
        "RealCoefficientsCommutativeConstraint",
        "ComplexCoefficientsCommutativeConstraint",
        "RealCoefficientsNonCommutativeConstraint",
        "ComplexCoefficientsNonCommutativeConstraint",
        "RealValuedCommutativeMomentMatrix",
        "ComplexValuedCommutativeMomentMatrix",
        "RealValuedNonCommutativeMomentMatrix",
        "ComplexValuedNonCommutativeMomentMatrix",
        "RealValuedCommutativeSdpRelaxation",
        "ComplexValuedCommutativeSdpRelaxation",
        "RealValuedNonCommutativeSdpRelaxation",
        "ComplexValuedNonCommutativeSdpRelaxation",
    ],
}
ALL_CLASSES = [(module, name) for module, names in CLASSES.items() for name in names]

NATIVE = "kalvorin._accelerate"
ALL_LISTS = {
    NATIVE: ["polynomials", "relaxations"],
    NATIVE + ".polynomials": ["RewritingStrategy", "commutative_polynomials", "noncommutative_polynomials"],
    NATIVE + ".polynomials.commutative_polynomials": [
        "_commutative_operators",
        "_commutative_monomials",
        "_commutative_polynomials",
    ],
    NATIVE + ".polynomials.commutative_polynomials._operators": [
        "CommutativeOperator",
        "generate_commutative_variables",
    ],
    NATIVE + ".polynomials.commutative_polynomials._monomials": ["CommutativeMonomial"],
    NATIVE + ".polynomials.commutative_polynomials._polynomials": [
        "RealCoefficientsCommutativePolynomial",
        "ComplexCoefficientsCommutativePolynomial",
    ],
    NATIVE + ".polynomials.noncommutative_polynomials": [
        "_noncommutative_operators",
        "_noncommutative_monomials",
        "_noncommutative_polynomials",
    ],
    NATIVE + ".polynomials.noncommutative_polynomials._operators": [
        "NonCommutativeOperator",
        "generate_noncommutative_variables",
    ],
    NATIVE + ".polynomials.noncommutative_polynomials._monomials": ["NonCommutativeMonomial"],
    NATIVE + ".polynomials.noncommutative_polynomials._polynomials": [
        "RealCoefficientsNonCommutativePolynomial",
        "ComplexCoefficientsNonCommutativePolynomial",
    ],
    NATIVE + ".relaxations": CLASSES["kalvorin.relaxations"] + ["get_relaxation"],
}


@pytest.mark.parametrize("dotted, expected", ALL_LISTS.items())
def test_every_module_lists_its_registrations_in_order(dotted, expected):
    assert importlib.import_module(dotted).__all__ == expected


def test_sys_modules_entries_are_written_in_creation_order(run_fresh):
    out = run_fresh(
        """
        import sys, kalvorin._accelerate
        print("\\n".join(k for k in sys.modules if k.startswith("kalvorin._accelerate.")))
        """
    )
    group = NATIVE + ".polynomials."
    assert out.split() == [
        group + "commutative_polynomials._operators",
        group + "commutative_polynomials._monomials",
        group + "commutative_polynomials._polynomials",
        group + "commutative_polynomials",
        group + "noncommutative_polynomials._operators",
        group + "noncommutative_polynomials._monomials",
        group + "noncommutative_polynomials._polynomials",
        group + "noncommutative_polynomials",
        NATIVE + ".polynomials",
        NATIVE + ".relaxations",
    ]


@pytest.mark.parametrize("kind", ["commutative", "noncommutative"])
@pytest.mark.parametrize("leaf", ["operators", "monomials", "polynomials"])
def test_leaf_modules_live_under_short_keys(kind, leaf):
    group = getattr(accelerate.polynomials, f"{kind}_polynomials")
    attribute = getattr(group, f"_{kind}_{leaf}")
    assert sys.modules[f"{NATIVE}.polynomials.{kind}_polynomials._{leaf}"] is attribute
    assert attribute.__name__ == f"_{kind}_{leaf}"
    assert f"{NATIVE}.polynomials.{kind}_polynomials._{kind}_{leaf}" not in sys.modules


def test_modules_report_their_short_names_and_docstrings():
    assert accelerate.__name__ == "_accelerate"
    assert accelerate.__doc__
    assert accelerate.polynomials.__name__ == "polynomials"
    assert accelerate.polynomials.__doc__ == ""
    assert accelerate.relaxations.__doc__ == ""


def test_repeated_imports_give_the_same_modules():
    assert importlib.import_module(NATIVE) is accelerate
    assert importlib.import_module(NATIVE + ".relaxations") is accelerate.relaxations


def test_the_root_imported_again_after_leaving_sys_modules_is_the_same_object(run_fresh):
    out = run_fresh(
        """
        import sys
        import kalvorin._accelerate as first
        del sys.modules["kalvorin._accelerate"]
        import kalvorin._accelerate as second
        print(second is first, second.polynomials is first.polynomials, second.__name__)
        """
    )
    assert out.split() == ["True", "True", "_accelerate"]


EXPORTS = [
    ("_accelerate", ""),
    ("polynomials", "polynomials"),
    ("relaxations", "relaxations"),
    ("commutative_polynomials", "polynomials.commutative_polynomials"),
    ("noncommutative_polynomials", "polynomials.noncommutative_polynomials"),
    ("_commutative_operators", "polynomials.commutative_polynomials._commutative_operators"),
    ("_commutative_monomials", "polynomials.commutative_polynomials._commutative_monomials"),
    ("_commutative_polynomials", "polynomials.commutative_polynomials._commutative_polynomials"),
    ("_noncommutative_operators", "polynomials.noncommutative_polynomials._noncommutative_operators"),
    ("_noncommutative_monomials", "polynomials.noncommutative_polynomials._noncommutative_monomials"),
    ("_noncommutative_polynomials", "polynomials.noncommutative_polynomials._noncommutative_polynomials"),
]

# Loads the shared object under a module name whose entry point the loader
# then runs, as an import of that name would; prints whether the result is
# the module found at `path` in the tree, and that module's short name.
_LOAD_BY_HAND = """
import importlib.machinery, importlib.util
import kalvorin._accelerate as root

def load(name):
    loader = importlib.machinery.ExtensionFileLoader(name, root.__file__)
    return importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))

def reach(path):
    module = root
    for part in filter(None, path.split(".")):
        module = getattr(module, part)
    return module
"""


def test_every_entry_point_run_by_a_loader_returns_the_module_of_the_tree(run_fresh):
    checks = "\n".join(f"print(load({name!r}) is reach({path!r}), reach({path!r}).__name__)" for name, path in EXPORTS)
    out = run_fresh(_LOAD_BY_HAND + checks)
    assert out.splitlines() == [f"True {name}" for name, _ in EXPORTS]


def test_a_group_loaded_first_by_its_entry_point_becomes_the_tree_s_group(run_fresh):
    out = run_fresh(
        """
        import importlib.machinery, importlib.util, os, sys
        # Locate the shared object without importing the package (which
        # would import the root module first).
        package = os.path.dirname(importlib.util.find_spec("kalvorin").origin)
        path = [os.path.join(package, f) for f in os.listdir(package) if f.startswith("_accelerate.")][0]
        loader = importlib.machinery.ExtensionFileLoader("noncommutative_polynomials", path)
        group = importlib.util.module_from_spec(importlib.util.spec_from_loader("noncommutative_polynomials", loader))
        print(sorted(k for k in sys.modules if k.startswith("kalvorin._accelerate")))
        import kalvorin._accelerate as root
        print(root.polynomials.noncommutative_polynomials is group, group.__name__)
        """
    )
    first, second = out.splitlines()
    prefix = NATIVE + ".polynomials.noncommutative_polynomials"
    assert eval(first) == [prefix + "._monomials", prefix + "._operators", prefix + "._polynomials"]
    assert second == "True noncommutative_polynomials"


@pytest.mark.parametrize(
    "export, path",
    [
        ("PyInit__accelerate", ""),
        ("PyInit_polynomials", "polynomials"),
        ("PyInit_relaxations", "relaxations"),
        ("PyInit_commutative_polynomials", "polynomials.commutative_polynomials"),
        ("PyInit_noncommutative_polynomials", "polynomials.noncommutative_polynomials"),
        ("PyInit__commutative_operators", "polynomials.commutative_polynomials._commutative_operators"),
        ("PyInit__commutative_monomials", "polynomials.commutative_polynomials._commutative_monomials"),
        ("PyInit__commutative_polynomials", "polynomials.commutative_polynomials._commutative_polynomials"),
        ("PyInit__noncommutative_operators", "polynomials.noncommutative_polynomials._noncommutative_operators"),
        ("PyInit__noncommutative_monomials", "polynomials.noncommutative_polynomials._noncommutative_monomials"),
        (
            "PyInit__noncommutative_polynomials",
            "polynomials.noncommutative_polynomials._noncommutative_polynomials",
        ),
    ],
)
@needs_pydll
def test_each_export_returns_the_module_already_built(export, path):
    library = ctypes.PyDLL(accelerate.__file__)
    entry = getattr(library, export)
    entry.restype = ctypes.py_object
    expected = accelerate
    for part in filter(None, path.split(".")):
        expected = getattr(expected, part)
    assert entry() is expected


@needs_pydll
def test_a_submodule_export_called_first_builds_that_subtree(run_fresh):
    out = run_fresh(
        """
        import ctypes, glob, importlib.util, os, sys
        # Locate the shared object without importing the package (which
        # would import the root module first).
        package = os.path.dirname(importlib.util.find_spec("kalvorin").origin)
        library = ctypes.PyDLL(glob.glob(os.path.join(package, "_accelerate.*"))[0])
        library.PyInit_commutative_polynomials.restype = ctypes.py_object
        group = library.PyInit_commutative_polynomials()
        print(sorted(k for k in sys.modules if k.startswith("kalvorin._accelerate")))
        import kalvorin._accelerate as root
        print(root.polynomials.commutative_polynomials is group)
        """
    )
    first, second = out.splitlines()
    prefix = NATIVE + ".polynomials.commutative_polynomials"
    assert eval(first) == [prefix + "._monomials", prefix + "._operators", prefix + "._polynomials"]
    assert second == "True"


@pytest.mark.parametrize("module, name", ALL_CLASSES)
def test_every_class_is_found_where_it_says_it_lives(module, name):
    cls = getattr(importlib.import_module(module), name)
    assert cls.__module__ == module
    assert cls.__name__ == name
    assert getattr(importlib.import_module(cls.__module__), cls.__name__) is cls
    assert cls.__bases__ == (object,)


@pytest.mark.parametrize("module, name", ALL_CLASSES)
def test_classes_cannot_be_instantiated_or_subclassed(module, name):
    cls = getattr(importlib.import_module(module), name)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize(
    "function, module",
    [
        (kalvorin.generate_commutative_variables, "_commutative_operators"),
        (kalvorin.generate_noncommutative_variables, "_noncommutative_operators"),
        (kalvorin.get_relaxation, "relaxations"),
    ],
)
def test_functions_are_builtins_bound_to_their_module(function, module):
    assert type(function).__name__ == "builtin_function_or_method"
    assert function.__module__ == module
    bound_to = getattr(function, "__self__", None)  # not exposed by every interpreter
    assert bound_to is None or bound_to.__name__ == module


@pytest.mark.parametrize(
    "function, text",
    [
        (
            kalvorin.generate_commutative_variables,
            "(label, number, *, moment_matrix_id=0, starting_index=0, real=False, projector=False, "
            "return_identity=False)",
        ),
        (
            kalvorin.generate_noncommutative_variables,
            "(label, number, *, moment_matrix_id=0, starting_index=0, hermitian=False, projector=False, "
            "return_identity=False)",
        ),
        (
            kalvorin.get_relaxation,
            "(variables, level, objective, *, substitutions=None, operator_constraints=None, "
            "moment_constraints=None, normalization_constraints=None, substitution_strategy=Ellipsis, "
            "assume_real=False)",
        ),
    ],
)
def test_functions_carry_their_text_signature(function, text):
    assert str(inspect.signature(function)) == text.replace("Ellipsis", "...") or str(
        inspect.signature(function)
    ) == text


def test_the_version_is_the_one_the_package_metadata_carries():
    import importlib.metadata

    assert kalvorin.__version__ == importlib.metadata.version("kalvorin")
    assert kalvorin.__version__.count(".") >= 2


def test_internal_error_is_importable_and_not_an_ordinary_exception():
    assert issubclass(kalvorin.InternalError, BaseException)
    assert not issubclass(kalvorin.InternalError, Exception)
    assert accelerate.InternalError is kalvorin.InternalError
    assert "InternalError" not in accelerate.__all__
