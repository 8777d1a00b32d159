from . import _monomials as _noncommutative_monomials
from . import _operators as _noncommutative_operators
from . import _polynomials as _noncommutative_polynomials

__all__ = ["_noncommutative_operators", "_noncommutative_monomials", "_noncommutative_polynomials"]
