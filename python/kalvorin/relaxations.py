"""Constraints, moment matrices and moment relaxations, and `get_relaxation`."""

from kalvorin._accelerate.relaxations import (
    RealCoefficientsCommutativeConstraint,
    ComplexCoefficientsCommutativeConstraint,
    RealCoefficientsNonCommutativeConstraint,
    ComplexCoefficientsNonCommutativeConstraint,
    RealValuedCommutativeMomentMatrix,
    ComplexValuedCommutativeMomentMatrix,
    RealValuedNonCommutativeMomentMatrix,
    ComplexValuedNonCommutativeMomentMatrix,
    RealValuedCommutativeSdpRelaxation,
    ComplexValuedCommutativeSdpRelaxation,
    RealValuedNonCommutativeSdpRelaxation,
    ComplexValuedNonCommutativeSdpRelaxation,
    get_relaxation,
)

__all__ = [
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
    "get_relaxation",
]
