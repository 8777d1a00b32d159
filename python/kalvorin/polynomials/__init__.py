"""Polynomials in commutative variables and in non-commutative operators,
with real or complex coefficients, and the substitution strategy."""

from kalvorin._accelerate.polynomials import RewritingStrategy
from kalvorin.polynomials import commutative_polynomials, noncommutative_polynomials
from kalvorin.polynomials.commutative_polynomials import (
    CommutativeOperator,
    CommutativeMonomial,
    RealCoefficientsCommutativePolynomial,
    ComplexCoefficientsCommutativePolynomial,
    generate_commutative_variables,
)
from kalvorin.polynomials.noncommutative_polynomials import (
    NonCommutativeOperator,
    NonCommutativeMonomial,
    RealCoefficientsNonCommutativePolynomial,
    ComplexCoefficientsNonCommutativePolynomial,
    generate_noncommutative_variables,
)

__all__ = [
    "RewritingStrategy",
    "commutative_polynomials",
    "noncommutative_polynomials",
    "CommutativeOperator",
    "CommutativeMonomial",
    "RealCoefficientsCommutativePolynomial",
    "ComplexCoefficientsCommutativePolynomial",
    "generate_commutative_variables",
    "NonCommutativeOperator",
    "NonCommutativeMonomial",
    "RealCoefficientsNonCommutativePolynomial",
    "ComplexCoefficientsNonCommutativePolynomial",
    "generate_noncommutative_variables",
]
