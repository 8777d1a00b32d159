"""Stating problems the way the field writes them: general substitution rules
and intermediate levels, through :func:`build_relaxation`.

:func:`build_relaxation` returns the same relaxation classes as
:func:`kalvorin.relaxations.get_relaxation`, so :func:`kalvorin.sdp.solve`
solves them unchanged.
"""

from kalvorin import _accelerate
from kalvorin.polynomials import RewritingStrategy

__all__ = ["build_relaxation"]

_GREEDY = RewritingStrategy.Greedy


def _parse_level(level):
    """(integer level, party words, explicit generators) for a level."""
    if isinstance(level, bool):
        raise TypeError("level must be an int, a str such as '1+AB', or a list of monomials, not bool")
    if isinstance(level, int):
        if not 0 <= level <= 255:
            raise ValueError(f"level must be between 0 and 255, not {level}")
        return level, None, None
    if isinstance(level, str):
        parts = [part.strip() for part in level.split("+")]
        if not level.strip() or any(not part for part in parts):
            raise ValueError(f"level {level!r} is not a sum of parts such as '1+AB+AAB'")
        full = 0
        words = []
        for part in parts:
            if part.isdigit():
                full = max(full, int(part))
            elif any(ch.isspace() or ch.isdigit() or ch == "+" for ch in part):
                raise ValueError(
                    f"level {level!r}: the part {part!r} is neither a number nor a string of operator labels"
                )
            else:
                words.append(part)
        if full > 255:
            raise ValueError(f"level {level!r}: the full level {full} exceeds 255")
        return full, words, None
    if isinstance(level, (list, tuple)):
        return 0, None, list(level)
    raise TypeError(
        f"level must be an int, a str such as '1+AB', or a list of monomials, not {type(level).__name__}"
    )

def _native_build(
    variables,
    level,
    objective,
    substitutions,
    operator_constraints,
    moment_constraints,
    normalization_constraints,
    substitution_strategy,
    assume_real,
    *sizing,
):
    """The native builder with the level in its terms, once the arguments it
    would take for something else are refused; `sizing` (True and whether
    to count moments) asks for the sizes instead of the relaxation."""
    if substitution_strategy is None:
        raise TypeError("substitution_strategy must be a RewritingStrategy, not None")
    if substitutions is not None and not isinstance(substitutions, dict):
        raise TypeError(f"substitutions must be a dict or None, not {type(substitutions).__name__}")
    full, words, generators = _parse_level(level)
    return _accelerate._build_relaxation(
        variables,
        full,
        objective,
        substitutions,
        operator_constraints,
        moment_constraints,
        normalization_constraints,
        substitution_strategy,
        assume_real,
        words,
        generators,
        *sizing,
    )


def build_relaxation(
    variables,
    level,
    objective,
    *,
    substitutions=None,
    operator_constraints=None,
    moment_constraints=None,
    normalization_constraints=None,
    substitution_strategy=_GREEDY,
    assume_real=False,
):
    """Build the moment (Lasserre / NPA) relaxation of a polynomial
    optimisation problem, with general substitution rules and intermediate
    levels.

    The arguments mean what they mean for
    :func:`kalvorin.relaxations.get_relaxation`, with two extensions.

    **Substitutions.** ``substitutions`` maps monomials (or operators) to
    their replacement, which may be

    * a monomial or an operator: a plain rule, as in ``get_relaxation``;
    * ``0``: the left side vanishes (``{P0 * P1: 0}`` for orthogonal
      projectors); an entry of a matrix that rewrites to 0 is left out;
    * a number ``c``: ``c`` times the identity (``{A * A: 1}``);
    * a polynomial, with real or complex coefficients: ``{Z * X: -X * Z}``,
      ``{X * Y: 1j * Z}``, ``{a * ad: 1 - ad * a}``.

    A word is rewritten greedily: the rule that shrinks a monomial most (then
    the first in monomial order of its left side) is applied at the leftmost
    place it occurs, and each term of a polynomial right side is rewritten on
    its own; terms that meet add up. A moment matrix entry then records every
    monomial of its rewritten polynomial with its coefficient. Rules are
    applied exactly as given, never to the adjoint of a word implicitly: a
    rule ``L -> R`` also means ``L^dagger -> R^dagger``, and the relaxation
    keeps that consistent by building Hermitian matrices and, where the
    adjoint of a moment's monomial rewrites to something other than a single
    monomial, by adding the equality ``<w^dagger> = <rewrite(w^dagger)>`` to
    the moment equalities (after the normalisations). Rules that are all
    plain build exactly the relaxation ``get_relaxation`` builds. A right
    side with complex coefficients (a complex polynomial or a complex number)
    makes the relaxation complex-valued, as a complex objective does.
    Rewriting that does not terminate (an identity left side, too many
    steps, too long a word, too many terms) raises ``ValueError``.

    **Levels.** ``level`` is one of

    * an ``int``: the generating set holds every word of up to ``level``
      variables (and adjoints), rewritten;
    * a ``str`` in NPA notation over operator labels, such as ``"1+AB"``,
      ``"1+AB+AAB"`` or ``"2+AAB"``: a number ``d`` stands for every word of
      up to ``d`` operators, a string of labels for every product of one
      operator of each named label in that order (each rewritten, duplicates
      dropped). The number's words come first, as for ``level=d``, then each
      string's products as a block in monomial order;
    * a ``list`` of monomials or operators: exactly those generating
      monomials, in the given order after the identity, rewritten and
      deduplicated.

    The identity is always the first generating monomial, whether or not a
    level names it: the normalisation ``<I> = 1`` and constant terms need
    it. Localising matrices of operator constraints use the largest complete
    level ``d`` of the generating set (the largest ``d`` such that every word
    of up to ``d`` operators is generating): the words of up to
    ``d - ceil(deg p / 2)`` operators, which is the choice of the integer
    hierarchy and keeps every entry a moment of the moment matrix. A
    constraint of degree above ``2 d`` raises ``ValueError``.

    Returns one of ``RealValuedCommutativeSdpRelaxation``,
    ``ComplexValuedCommutativeSdpRelaxation``,
    ``RealValuedNonCommutativeSdpRelaxation``,
    ``ComplexValuedNonCommutativeSdpRelaxation``.
    """
    return _native_build(
        variables,
        level,
        objective,
        substitutions,
        operator_constraints,
        moment_constraints,
        normalization_constraints,
        substitution_strategy,
        assume_real,
    )
