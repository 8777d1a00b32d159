"""Errors, statuses and the late imports of the optional solver packages."""

from __future__ import annotations

__all__ = ["SolverError", "SolverNotInstalledError", "UnsupportedRelaxationError", "STATUSES"]

#: Every status a `Result` can carry.
STATUSES = (
    "optimal",
    "optimal_inaccurate",
    "infeasible",
    "unbounded",
    "iteration_limit",
    "time_limit",
    "numerical_error",
    "interrupted",
)

# kalvorin is not on PyPI: a "kalvorin[solve]" requirement would fetch whatever
# package holds that name there. The advice names the packages themselves.
_EXTRA = "pip install numpy scipy clarabel scs qics (the solve extra; from a source checkout: pip install '.[solve]')"

# Where the solve extra cannot be installed from wheels, installing it
# would try to compile scipy; say what works instead.
_NO_WHEELS = (
    " (scipy and the solvers publish no wheels for PyPy: solve on CPython, or read the moment matrices'"
    " position_table() into a solver of your own)"
)


def _install_hint():
    import sys

    hint = f"install the solve extra: {_EXTRA}"
    return hint + _NO_WHEELS if sys.implementation.name == "pypy" else hint


class SolverError(RuntimeError):
    """A solver failed, or reported a status other than an optimum.

    `status` is one of `STATUSES` (None when the solver itself raised) and
    `result` the `Result`, when there is one."""

    def __init__(self, message, *, status=None, result=None):
        super().__init__(message)
        self.status = status
        self.result = result


class SolverNotInstalledError(ImportError):
    """A package of the optional ``solve`` extra is missing."""


class UnsupportedRelaxationError(ValueError):
    """The relaxation holds something that the bridge cannot turn into a
    conic program; the message says what."""


# Optional dependencies: imported when a function needs them, so that
# `import kalvorin` never requires them.


def _require(module_name, purpose):
    import importlib

    try:
        return importlib.import_module(module_name)
    except ImportError as exc:
        raise SolverNotInstalledError(
            f"{purpose} needs the Python package '{module_name.split('.')[0]}', not installed; "
            f"{_install_hint()}"
        ) from exc


def _require_all(module_names, purpose, also=()):
    """Imports every module, naming all the missing ones at once; the
    modules of `also` are named too when missing, but only when something
    else is (the packages that will be needed next: whoever installs numpy
    and scipy by hand should hear of the solver as well)."""
    import importlib

    def absent(names):
        out = []
        for name in names:
            try:
                importlib.import_module(name)
            except ImportError:
                out.append(name.split(".")[0])
        return out

    missing = absent(module_names)
    if missing:
        missing += [name for name in absent(also) if name not in missing]
        names = ", ".join(f"'{name}'" for name in missing)
        hint = _install_hint()
        if "scs" in missing:
            hint += "; SCS alone: pip install scs"
        raise SolverNotInstalledError(
            f"{purpose} needs the Python package{'s' if len(missing) > 1 else ''} {names}, not installed; {hint}"
        )


def _numpy():
    return _require("numpy", "kalvorin.sdp")


def _sparse():
    _numpy()
    return _require("scipy.sparse", "kalvorin.sdp")
