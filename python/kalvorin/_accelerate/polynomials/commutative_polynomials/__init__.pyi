from . import _monomials as _commutative_monomials
from . import _operators as _commutative_operators
from . import _polynomials as _commutative_polynomials

__all__ = ["_commutative_operators", "_commutative_monomials", "_commutative_polynomials"]
