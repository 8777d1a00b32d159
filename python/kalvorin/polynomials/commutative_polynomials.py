"""Commutative scalar variables, their monomials and polynomials."""

from kalvorin._accelerate.polynomials.commutative_polynomials._operators import (
    CommutativeOperator,
    generate_commutative_variables,
)
from kalvorin._accelerate.polynomials.commutative_polynomials._monomials import CommutativeMonomial
from kalvorin._accelerate.polynomials.commutative_polynomials._polynomials import (
    RealCoefficientsCommutativePolynomial,
    ComplexCoefficientsCommutativePolynomial,
)

__all__ = [
    "CommutativeOperator",
    "generate_commutative_variables",
    "CommutativeMonomial",
    "RealCoefficientsCommutativePolynomial",
    "ComplexCoefficientsCommutativePolynomial",
]
