"""Non-commutative operators, their monomials (words) and polynomials."""

from kalvorin._accelerate.polynomials.noncommutative_polynomials._operators import (
    NonCommutativeOperator,
    generate_noncommutative_variables,
)
from kalvorin._accelerate.polynomials.noncommutative_polynomials._monomials import NonCommutativeMonomial
from kalvorin._accelerate.polynomials.noncommutative_polynomials._polynomials import (
    RealCoefficientsNonCommutativePolynomial,
    ComplexCoefficientsNonCommutativePolynomial,
)

__all__ = [
    "NonCommutativeOperator",
    "generate_noncommutative_variables",
    "NonCommutativeMonomial",
    "RealCoefficientsNonCommutativePolynomial",
    "ComplexCoefficientsNonCommutativePolynomial",
]
