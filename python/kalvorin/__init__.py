"""kalvorin: symbolic polynomials in commutative variables and non-commutative
operators, and moment (Lasserre / NPA) semidefinite relaxations of polynomial
optimisation problems.

The algebra lives in :mod:`kalvorin.polynomials`, the relaxations in
:mod:`kalvorin.relaxations`; both are served by the native module
``kalvorin._accelerate``.
"""

from kalvorin import _accelerate
from kalvorin._accelerate import InternalError
from kalvorin import polynomials, relaxations
from kalvorin.polynomials import (
    RewritingStrategy,
    CommutativeOperator,
    CommutativeMonomial,
    RealCoefficientsCommutativePolynomial,
    ComplexCoefficientsCommutativePolynomial,
    NonCommutativeOperator,
    NonCommutativeMonomial,
    RealCoefficientsNonCommutativePolynomial,
    ComplexCoefficientsNonCommutativePolynomial,
    generate_commutative_variables,
    generate_noncommutative_variables,
)
from kalvorin.relaxations import get_relaxation

__version__ = "0.1.0"

__all__ = [
    "InternalError",
    "polynomials",
    "relaxations",
    "RewritingStrategy",
    "CommutativeOperator",
    "CommutativeMonomial",
    "RealCoefficientsCommutativePolynomial",
    "ComplexCoefficientsCommutativePolynomial",
    "NonCommutativeOperator",
    "NonCommutativeMonomial",
    "RealCoefficientsNonCommutativePolynomial",
    "ComplexCoefficientsNonCommutativePolynomial",
    "generate_commutative_variables",
    "generate_noncommutative_variables",
    "get_relaxation",
]
