from typing import ClassVar, final

from . import commutative_polynomials as commutative_polynomials
from . import noncommutative_polynomials as noncommutative_polynomials

__all__ = ["RewritingStrategy", "commutative_polynomials", "noncommutative_polynomials"]

@final
class RewritingStrategy:
    # The other member is named None, which no stub can spell: reach it as
    # getattr(RewritingStrategy, "None").
    Greedy: ClassVar[RewritingStrategy]
    def __int__(self) -> int: ...
