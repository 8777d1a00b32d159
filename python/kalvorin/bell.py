"""Bell scenarios: measurements given as outcomes per input per party.

A `Scenario` turns "party A has inputs with 2 and 3 outcomes, party B ..."
into the non-commutative problem that the moment hierarchy bounds: one
projector per outcome of every input in Collins-Gisin form (the last outcome
of each input is left out, its projector being one minus the others), the
rules that make them a quantum measurement (outcomes of one input are
orthogonal, parties commute), objectives from coefficient tables, the local
(classical) bound by enumeration of deterministic strategies, and the
relaxation at a level such as ``2`` or ``"1+AB"``::

    from kalvorin.bell import Scenario

    chsh = Scenario([[2, 2], [2, 2]])
    table = [[0, -1, 0], [-1, 1, 1], [0, 1, -1]]        # Collins-Gisin form
    bounds = chsh.bounds(table, "1+AB")
    print(bounds.quantum, bounds.local)                # 0.2071067..., 0.0

Tables come in three forms (`form=`):

``"cg"`` (Collins-Gisin)
    an array with one axis per party; along the axis of party k, index 0 means
    "party k not measured" and index ``1 + offset(x) + a`` the outcome a < m - 1
    of input x (inputs in order, the last outcome of each left out). An entry
    multiplies the probability of the outcomes it names: ``T[0, 0]`` is the
    constant, ``T[i, 0]`` the coefficient of p_A(a|x), ``T[0, j]`` of
    p_B(b|y) and ``T[i, j]`` of p(ab|xy).
``"fp"`` (full probability)
    an array of shape (outcomes of A, outcomes of B, ..., inputs of A, inputs
    of B, ...): ``V[a, b, x, y]`` is the coefficient of p(ab|xy). The outcome
    axes have the largest outcome count of the party; entries for outcomes an
    input does not have must be zero.
``"correlator"`` (two outcomes everywhere)
    an array with one axis per party of length 1 + inputs; index 0 means "party
    not measured", index x + 1 the observable A_x = P(0|x) - P(1|x). ``T[1, 1]``
    is the coefficient of <A_0 B_0>, ``T[1, 0]`` of <A_0>.

The form is inferred from the number of axes when not given (the correlator
form has as many axes as the Collins-Gisin one and must be named).

All parties share one moment matrix index: operators of different indices never
multiply, so one party per index would make every correlation p(ab|xy) a
product of two unrelated matrices' moments.
"""

from __future__ import annotations

import itertools
import math
import string
from dataclasses import dataclass
from typing import Any, Optional, Sequence, Tuple

from kalvorin._sums import tree_sum
from kalvorin.polynomials import (
    NonCommutativeMonomial,
    NonCommutativeOperator,
    RealCoefficientsNonCommutativePolynomial,
    ComplexCoefficientsNonCommutativePolynomial,
    generate_noncommutative_variables,
)

__all__ = ["Scenario", "Bounds", "FORMS", "LOCAL_BOUND_LIMIT"]

#: The table forms, with the aliases that `form=` also accepts.
FORMS = ("cg", "fp", "correlator")
_FORM_ALIASES = {
    "cg": "cg",
    "collins-gisin": "cg",
    "collins_gisin": "cg",
    "fp": "fp",
    "full": "fp",
    "full-probability": "fp",
    "full_probability": "fp",
    "correlator": "correlator",
    "correlators": "correlator",
}

#: The largest number of joint deterministic strategies that `local_bound`
#: enumerates. The party with the most strategies is optimised input by
#: input instead of enumerated, so this counts the other parties' strategies.
LOCAL_BOUND_LIMIT = 1 << 24

# Rows per block of the strategy enumeration: bounds the working memory to a
# few megabytes whatever the scenario.
_CHUNK = 1 << 14

_ALGEBRA_TYPES = (
    NonCommutativeOperator,
    NonCommutativeMonomial,
    RealCoefficientsNonCommutativePolynomial,
    ComplexCoefficientsNonCommutativePolynomial,
)


def _numpy():
    try:
        import numpy
    except ImportError as error:  # pragma: no cover - numpy ships with the solve extra
        raise ImportError(
            "kalvorin.bell needs numpy for coefficient tables: "
            "pip install numpy"
        ) from error
    return numpy


@dataclass(frozen=True)
class Bounds:
    """Quantum and local bounds of one Bell expression, side by side.

    `quantum` is the value of the relaxation at `level` (an upper bound on the
    quantum value when maximising, a lower bound when minimising), `local` the
    exact local (classical) bound, `matrix_size` the order of the moment matrix
    and `result` the solver's `Result`."""

    quantum: float
    local: float
    level: Any
    matrix_size: int
    sense: str
    result: Any

    @property
    def violation(self) -> float:
        """How far the quantum bound passes the local one (positive when it does)."""
        return self.quantum - self.local if self.sense == "maximize" else self.local - self.quantum

    def __str__(self):
        return (
            f"quantum {self.quantum:.6f} (level {self.level}, moment matrix {self.matrix_size} x "
            f"{self.matrix_size}), local {self.local:.6f}"
        )


class Scenario:
    """A Bell scenario: `outcomes[k][x]` is the number of outcomes of input x of
    party k.

    ``Scenario([[2, 2], [2, 2]])`` is CHSH's (two parties, two inputs, two
    outcomes each), ``Scenario([[3, 3], [3, 3]])`` CGLMP's for three outcomes,
    ``Scenario([[2, 2], [2, 2], [2, 2]])`` three parties. Parties are named
    ``A``, ``B``, ``C``, ... (or by `labels`, one character each); these names
    are the operator labels, so levels such as ``"1+AB"`` refer to them.

    The projectors of party k are operators with its label, indices 0, 1, ...
    in Collins-Gisin order (input 0's outcomes but the last, then input 1's,
    ...), all with `moment_matrix_id`."""

    def __init__(self, outcomes: Sequence[Sequence[int]], *, labels: Optional[Sequence[str]] = None,
                 moment_matrix_id: int = 0):
        if isinstance(outcomes, (str, bytes)) or not isinstance(outcomes, Sequence):
            raise TypeError("outcomes must be a sequence (one entry per party) of sequences of outcome counts")
        parties = []
        for k, party in enumerate(outcomes):
            if isinstance(party, (str, bytes)) or not isinstance(party, Sequence):
                raise TypeError(f"outcomes of party {k} must be a sequence of outcome counts, one per input")
            counts = []
            for x, count in enumerate(party):
                if isinstance(count, bool):
                    raise TypeError(f"outcome count of input {x} of party {k} must be an integer")
                if not isinstance(count, int):
                    try:
                        count = count.__index__()
                    except (AttributeError, TypeError):
                        raise TypeError(f"outcome count of input {x} of party {k} must be an integer") from None
                if count < 1:
                    raise ValueError(f"input {x} of party {k} has {count} outcomes; every input needs at least one")
                counts.append(int(count))
            if not counts:
                raise ValueError(f"party {k} has no inputs")
            if sum(c - 1 for c in counts) > 256:
                raise ValueError(
                    f"party {k} needs {sum(c - 1 for c in counts)} projectors; operator indices stop at 255"
                )
            parties.append(tuple(counts))
        if not parties:
            raise ValueError("a scenario needs at least one party")
        if labels is None:
            if len(parties) > 26:
                raise ValueError("more than 26 parties: give their labels")
            labels = string.ascii_uppercase[: len(parties)]
        labels = tuple(labels)
        if len(labels) != len(parties):
            raise ValueError(f"{len(labels)} labels for {len(parties)} parties")
        for label in labels:
            if not isinstance(label, str) or len(label) != 1:
                raise ValueError(f"party label {label!r} is not a single character")
        if len(set(labels)) != len(labels):
            raise ValueError(f"party labels {labels} are not distinct")

        self._outcomes = tuple(parties)
        self._labels = labels
        self._moment_matrix_id = moment_matrix_id
        # offsets[k][x]: Collins-Gisin position (less the leading identity) of
        # outcome 0 of input x of party k.
        self._offsets = tuple(
            tuple(itertools.accumulate((c - 1 for c in counts[:-1]), initial=0)) for counts in parties
        )
        self._operators = []
        identity = None
        for label, counts in zip(labels, parties):
            made, identity = generate_noncommutative_variables(
                label, sum(c - 1 for c in counts), projector=True, moment_matrix_id=moment_matrix_id,
                return_identity=True,
            )
            grouped, start = [], 0
            for count in counts:
                grouped.append(tuple(made[start:start + count - 1]))
                start += count - 1
            self._operators.append(tuple(grouped))
        self._operators = tuple(self._operators)
        self._identity = identity
        self._substitutions = None

    # -- structure --------------------------------------------------------

    @property
    def outcomes(self) -> Tuple[Tuple[int, ...], ...]:
        """Outcome counts, per party per input."""
        return self._outcomes

    @property
    def labels(self) -> Tuple[str, ...]:
        """Party names, which are also the operator labels."""
        return self._labels

    @property
    def moment_matrix_id(self) -> int:
        return self._moment_matrix_id

    @property
    def identity(self) -> NonCommutativeMonomial:
        """The identity monomial of the scenario's moment matrix index."""
        return self._identity

    @property
    def operators(self):
        """Projectors, per party per input: the outcomes but the last of each input."""
        return self._operators

    @property
    def variables(self):
        """Every projector, party after party, in Collins-Gisin order."""
        return [op for party in self._operators for measurement in party for op in measurement]

    @property
    def cg_shape(self) -> Tuple[int, ...]:
        """Shape of a Collins-Gisin table: 1 + the number of projectors, per party."""
        return tuple(1 + sum(c - 1 for c in counts) for counts in self._outcomes)

    @property
    def fp_shape(self) -> Tuple[int, ...]:
        """Shape of a full-probability table: largest outcome counts, then input counts."""
        return tuple(max(c) for c in self._outcomes) + tuple(len(c) for c in self._outcomes)

    @property
    def correlator_shape(self) -> Tuple[int, ...]:
        """Shape of a correlator table: 1 + the number of inputs, per party."""
        return tuple(1 + len(c) for c in self._outcomes)

    def __repr__(self):
        return f"Scenario({[list(c) for c in self._outcomes]!r}, labels={''.join(self._labels)!r})"

    def _party(self, party) -> int:
        if isinstance(party, str):
            try:
                return self._labels.index(party)
            except ValueError:
                raise ValueError(f"no party named {party!r} (parties: {', '.join(self._labels)})") from None
        if not isinstance(party, int) or isinstance(party, bool) or not 0 <= party < len(self._labels):
            raise ValueError(f"no party {party!r} (parties 0 to {len(self._labels) - 1})")
        return party

    def _check_measurement(self, k, x, a):
        counts = self._outcomes[k]
        if not (isinstance(x, int) and 0 <= x < len(counts)):
            raise ValueError(f"party {self._labels[k]} has no input {x!r} (inputs 0 to {len(counts) - 1})")
        if not (isinstance(a, int) and 0 <= a < counts[x]):
            raise ValueError(
                f"input {x} of party {self._labels[k]} has no outcome {a!r} (outcomes 0 to {counts[x] - 1})"
            )

    @property
    def substitutions(self) -> dict:
        """The rules that make the projectors a quantum measurement per party:
        ``P(a|x) P(a'|x) -> 0`` for distinct outcomes of one input, and a later
        party's projector moved behind an earlier one's (``B A -> A B``).
        A projector squares to itself through its ``projector`` flag.
        A fresh dict on every access."""
        if self._substitutions is None:
            rules = []
            for party in self._operators:
                for measurement in party:
                    for p, q in itertools.permutations(measurement, 2):
                        rules.append((p * q, 0))
            flat = [[op for measurement in party for op in measurement] for party in self._operators]
            for k, later in enumerate(flat):
                for earlier in flat[:k]:
                    for q in later:
                        for p in earlier:
                            rules.append((q * p, p * q))
            self._substitutions = rules
        return dict(self._substitutions)

    # -- projectors and probabilities --------------------------------------

    def projector(self, party, input: int, outcome: int):
        """The projector of `outcome` of `input` of `party` (index or label): an
        operator, or for the last outcome the polynomial one minus the others."""
        k = self._party(party)
        self._check_measurement(k, input, outcome)
        measurement = self._operators[k][input]
        if outcome < len(measurement):
            return measurement[outcome]
        return tree_sum([1.0 * self._identity] + [-1.0 * op for op in measurement])

    def _party_vectors(self, np, k, outcome, input):
        """Collins-Gisin vector of one party's factor of a probability."""
        vector = np.zeros(self.cg_shape[k])
        if outcome is None and input is None:
            vector[0] = 1.0
            return vector
        if outcome is None or input is None:
            raise ValueError(
                f"party {self._labels[k]}: give both outcome and input, or neither (None) for a marginal"
            )
        self._check_measurement(k, input, outcome)
        return self._fp_to_cg_factor(np, k)[outcome, input]

    def probability(self, outcomes: Sequence[Optional[int]], inputs: Sequence[Optional[int]]):
        """p(outcomes | inputs) as a polynomial of the projectors, one entry per
        party; None in both for a party left out (a marginal). An eliminated
        outcome enters through completeness, so p(1|0) of a two-outcome input is
        ``1 - A(0)``."""
        np = _numpy()
        outcomes, inputs = self._per_party(outcomes, "outcomes"), self._per_party(inputs, "inputs")
        table = np.ones(())
        for k, (a, x) in enumerate(zip(outcomes, inputs)):
            table = np.multiply.outer(table, self._party_vectors(np, k, a, x))
        return self._cg_polynomial(np, table)

    def correlator(self, inputs: Sequence[Optional[int]]):
        """The correlator <A_x B_y ...> of observables A_x = P(0|x) - P(1|x) as a
        polynomial (two-outcome inputs only); None for a party left out."""
        np = _numpy()
        inputs = self._per_party(inputs, "inputs")
        table = np.zeros(self.correlator_shape)
        table[tuple(0 if x is None else x + 1 for x in inputs)] = 1.0
        for k, x in enumerate(inputs):
            if x is not None and not (isinstance(x, int) and 0 <= x < len(self._outcomes[k])):
                raise ValueError(f"party {self._labels[k]} has no input {x!r}")
        return self.objective(table, form="correlator")

    def _per_party(self, values, what):
        values = tuple(values)
        if len(values) != len(self._labels):
            raise ValueError(f"{what}: {len(values)} entries for {len(self._labels)} parties")
        return values

    # -- tables -----------------------------------------------------------

    def _fp_to_cg_factor(self, np, k):
        """F[a, x]: Collins-Gisin vector of P(a|x) of party k (the last outcome
        through completeness, outcomes an input lacks zero)."""
        counts, offsets = self._outcomes[k], self._offsets[k]
        factor = np.zeros((max(counts), len(counts), self.cg_shape[k]))
        for x, (count, offset) in enumerate(zip(counts, offsets)):
            for a in range(count - 1):
                factor[a, x, 1 + offset + a] = 1.0
            factor[count - 1, x, 0] = 1.0
            factor[count - 1, x, 1 + offset:offset + count] = -1.0
        return factor

    def _cg_to_fp_factor(self, np, k):
        """G[i, a, x]: a full-probability reading of Collins-Gisin entry i of
        party k. A marginal is read at input 0 (any input gives the same value
        on a no-signalling behaviour); the identity as the sum of input 0's
        outcomes."""
        counts, offsets = self._outcomes[k], self._offsets[k]
        factor = np.zeros((self.cg_shape[k], max(counts), len(counts)))
        factor[0, : counts[0], 0] = 1.0
        for x, (count, offset) in enumerate(zip(counts, offsets)):
            for a in range(count - 1):
                factor[1 + offset + a, a, x] = 1.0
        return factor

    def _correlator_to_cg_factor(self, np, k):
        counts, offsets = self._outcomes[k], self._offsets[k]
        if any(c != 2 for c in counts):
            raise ValueError(
                f"correlators need two outcomes per input; party {self._labels[k]} has {list(counts)}"
            )
        factor = np.zeros((1 + len(counts), self.cg_shape[k]))
        factor[0, 0] = 1.0
        for x, offset in enumerate(offsets):
            factor[1 + x, 0] = -1.0
            factor[1 + x, 1 + offset] = 2.0
        return factor

    @staticmethod
    def _contract(np, table, factors, inner, outer):
        """table contracted with one factor per party: `inner` names the axes of
        the table each factor eats, `outer` the axes it leaves."""
        letters = iter(string.ascii_letters)
        n = len(factors)
        table_axes = [[next(letters) for _ in range(inner)] for _ in range(n)]
        out_axes = [[next(letters) for _ in range(outer)] for _ in range(n)]
        # The table's axes come grouped by kind (all parties' outcomes, then all
        # inputs), a factor's axes party by party.
        table_subscript = "".join(axes[j] for j in range(inner) for axes in table_axes)
        factor_subscripts = [
            "".join(axes) + "".join(out) for axes, out in zip(table_axes, out_axes)
        ]
        result = "".join(out[j] for j in range(outer) for out in out_axes)
        return np.einsum(",".join([table_subscript] + factor_subscripts) + "->" + result, table, *factors)

    def _form(self, form, table):
        if form is None:
            n = len(self._labels)
            if table.ndim == 2 * n and n > 0 and table.ndim != n:
                return "fp"
            if table.ndim == n:
                return "cg"
            raise ValueError(
                f"a table of {table.ndim} axes fits no form of a {n}-party scenario "
                f"(Collins-Gisin and correlator tables have {n}, full-probability tables {2 * n})"
            )
        try:
            return _FORM_ALIASES[form.lower()]
        except (KeyError, AttributeError):
            raise ValueError(f"unknown table form {form!r}; use one of {', '.join(FORMS)}") from None

    def _table(self, np, table, form):
        table = np.asarray(table)
        if table.dtype == object or not (
            np.issubdtype(table.dtype, np.number) or np.issubdtype(table.dtype, np.bool_)
        ):
            raise TypeError("a coefficient table must be an array of numbers")
        if np.iscomplexobj(table):
            if np.any(table.imag != 0):
                raise ValueError("Bell expressions have real coefficients; the table has complex entries")
            table = table.real
        table = table.astype(float)
        if not np.all(np.isfinite(table)):
            raise ValueError("the coefficient table has entries that are not finite")
        form = self._form(form, table)
        expected = {"cg": self.cg_shape, "fp": self.fp_shape, "correlator": self.correlator_shape}[form]
        if table.shape != expected:
            raise ValueError(f"a {form} table of this scenario has shape {expected}, not {table.shape}")
        if form == "fp":
            for k, counts in enumerate(self._outcomes):
                for x, count in enumerate(counts):
                    index = [slice(None)] * table.ndim
                    index[k] = slice(count, None)
                    index[len(self._labels) + k] = x
                    if np.any(table[tuple(index)] != 0):
                        raise ValueError(
                            f"the table gives coefficients to outcomes {count} and above of input {x} of "
                            f"party {self._labels[k]}, which has {count} outcomes"
                        )
        return table, form

    def collins_gisin(self, table, *, form=None):
        """The Collins-Gisin table of an expression given in any form (a copy
        when it already is one). The same Bell expression on every behaviour."""
        np = _numpy()
        table, form = self._table(np, table, form)
        if form == "cg":
            return table.copy()
        n = len(self._labels)
        if form == "fp":
            factors = [self._fp_to_cg_factor(np, k) for k in range(n)]
            return self._contract(np, table, factors, 2, 1)
        factors = [self._correlator_to_cg_factor(np, k) for k in range(n)]
        return self._contract(np, table, factors, 1, 1)

    def full_probability(self, table, *, form=None):
        """A full-probability table of an expression given in any form.

        The full-probability form is not unique (normalisation and
        no-signalling make many tables equal on every quantum behaviour); this
        one reads each marginal at input 0 of the parties left out, so it has
        the same value as the Collins-Gisin table on every no-signalling
        behaviour, and converts back to it exactly."""
        np = _numpy()
        table, form = self._table(np, table, form)
        if form == "fp":
            return table.copy()
        cg = self.collins_gisin(table, form=form)
        n = len(self._labels)
        factors = [self._cg_to_fp_factor(np, k) for k in range(n)]
        letters = iter(string.ascii_letters)
        cg_axes = [next(letters) for _ in range(n)]
        outcome_axes = [next(letters) for _ in range(n)]
        input_axes = [next(letters) for _ in range(n)]
        subscripts = ",".join(
            ["".join(cg_axes)] + [c + a + x for c, a, x in zip(cg_axes, outcome_axes, input_axes)]
        )
        return np.einsum(subscripts + "->" + "".join(outcome_axes + input_axes), cg, *factors)

    def value(self, table, behaviour, *, form=None) -> float:
        """The value of an expression on a behaviour given as a full-probability
        array ``p[a, b, ..., x, y, ...]``."""
        np = _numpy()
        behaviour = self._behaviour(np, behaviour)
        return float(np.sum(self.full_probability(table, form=form) * behaviour))

    def _behaviour(self, np, behaviour):
        behaviour = np.asarray(behaviour, dtype=float)
        if behaviour.shape != self.fp_shape:
            raise ValueError(f"a behaviour of this scenario has shape {self.fp_shape}, not {behaviour.shape}")
        return behaviour

    def _cg_polynomial(self, np, table):
        terms = []
        flat = [[self._identity] + [op for measurement in party for op in measurement]
                for party in self._operators]
        for index in zip(*np.nonzero(table)):
            monomial = self._identity
            for k, i in enumerate(index):
                if i:
                    monomial = monomial * flat[k][i]
            terms.append(float(table[index]) * monomial)
        if not terms:
            return 0.0 * self._identity
        return tree_sum(terms)

    def objective(self, table, *, form=None):
        """The polynomial of projectors of a Bell expression given as a table.
        Outcomes left out of the Collins-Gisin form enter through completeness,
        so a full-probability table becomes its Collins-Gisin polynomial."""
        np = _numpy()
        return self._cg_polynomial(np, self.collins_gisin(table, form=form))

    # -- local bound ------------------------------------------------------

    def _strategies(self, np, k, rows):
        """Collins-Gisin vectors of deterministic strategies `rows` of party k
        (strategy s answers outcome digit x of s in mixed radix at input x)."""
        counts, offsets = self._outcomes[k], self._offsets[k]
        vectors = np.zeros((len(rows), self.cg_shape[k]))
        vectors[:, 0] = 1.0
        answers = np.unravel_index(rows, counts) if len(counts) > 1 else (rows,)
        for x, (count, offset) in enumerate(zip(counts, offsets)):
            answer = answers[x]
            hit = answer < count - 1
            vectors[np.nonzero(hit)[0], 1 + offset + answer[hit]] = 1.0
        return vectors

    def local_bound(self, table, *, form=None, sense="maximize", return_strategy=False):
        """The local (classical) bound of an expression: its largest value (its
        smallest with ``sense="minimize"``) over deterministic strategies, which
        is the bound over all local hidden-variable models since the value is
        linear in the behaviour.

        Every party but the one with most strategies is enumerated; that one
        answers each input with its best outcome. Refuses (ValueError) when the
        enumeration passes `LOCAL_BOUND_LIMIT` joint strategies.

        With `return_strategy`, returns (bound, strategy), strategy[k][x] being
        the outcome that party k answers at input x."""
        np = _numpy()
        if sense not in ("maximize", "minimize"):
            raise ValueError(f"sense must be 'maximize' or 'minimize', not {sense!r}")
        cg = self.collins_gisin(table, form=form)
        if sense == "minimize":
            cg = -cg
        n = len(self._labels)
        counts = [math.prod(c) for c in self._outcomes]
        last = max(range(n), key=lambda k: counts[k])
        enumerated = [k for k in range(n) if k != last]
        total = math.prod(counts[k] for k in enumerated)
        if total > LOCAL_BOUND_LIMIT:
            raise ValueError(
                f"the local bound would enumerate {total} deterministic strategies, more than the limit of "
                f"{LOCAL_BOUND_LIMIT}; the scenario is too large for enumeration"
            )
        moved = np.moveaxis(cg, [*enumerated, last], list(range(n)))
        counts_last, offsets_last = self._outcomes[last], self._offsets[last]
        best, best_row = -math.inf, 0
        for start in range(0, total, _CHUNK):
            rows = np.arange(start, min(start + _CHUNK, total))
            digits = np.unravel_index(rows, [counts[k] for k in enumerated]) if enumerated else ()
            if enumerated:
                weights = np.tensordot(self._strategies(np, enumerated[0], digits[0]), moved, axes=(1, 0))
                for k, d in zip(enumerated[1:], digits[1:]):
                    weights = np.einsum("ij...,ij->i...", weights, self._strategies(np, k, d))
            else:
                weights = moved[np.newaxis, :]
            values = weights[:, 0].copy()
            for count, offset in zip(counts_last, offsets_last):
                block = weights[:, 1 + offset:offset + count]
                # The eliminated last outcome contributes nothing: hence the 0.
                values += np.maximum(block.max(axis=1), 0.0) if count > 1 else 0.0
            i = int(np.argmax(values))
            if values[i] > best:
                best, best_row = float(values[i]), start + i
        bound = best if sense == "maximize" else -best
        if not return_strategy:
            return bound
        return bound, self._strategy_of(np, cg, enumerated, last, counts, best_row)

    def _strategy_of(self, np, cg, enumerated, last, counts, row):
        strategy = [None] * len(self._labels)
        digits = np.unravel_index(row, [counts[k] for k in enumerated]) if enumerated else ()
        for k, d in zip(enumerated, digits):
            counts_k = self._outcomes[k]
            strategy[k] = tuple(int(a) for a in np.unravel_index(int(d), counts_k))
        weights = np.moveaxis(cg, [*enumerated, last], list(range(len(self._labels))))
        for k, d in zip(enumerated, digits):
            vector = self._strategies(np, k, np.array([int(d)]))[0]
            weights = np.tensordot(vector, weights, axes=(0, 0))
        answers = []
        for count, offset in zip(self._outcomes[last], self._offsets[last]):
            block = weights[1 + offset:offset + count]
            if count > 1 and block.max() > 0:
                answers.append(int(np.argmax(block)))
            else:
                answers.append(count - 1)
        strategy[last] = tuple(answers)
        return tuple(strategy)

    def deterministic_behaviour(self, strategy):
        """The full-probability behaviour of a deterministic strategy
        (strategy[k][x] the outcome of party k at input x)."""
        np = _numpy()
        strategy = self._per_party(strategy, "strategy")
        behaviour = np.ones(())
        for k, answers in enumerate(strategy):
            counts = self._outcomes[k]
            answers = tuple(answers)
            if len(answers) != len(counts):
                raise ValueError(f"party {self._labels[k]}: {len(answers)} answers for {len(counts)} inputs")
            local = np.zeros((max(counts), len(counts)))
            for x, a in enumerate(answers):
                self._check_measurement(k, x, a)
                local[a, x] = 1.0
            behaviour = np.multiply.outer(behaviour, local)
        # Axes come as (a, x, b, y, ...); the full-probability order is (a, b, ..., x, y, ...).
        n = len(self._labels)
        return np.transpose(behaviour, [2 * k for k in range(n)] + [2 * k + 1 for k in range(n)])

    # -- observed statistics ------------------------------------------------

    def observed(self, statistics, *, tolerance=1e-9):
        """Moment equalities that fix observed statistics, for
        ``moment_constraints``.

        `statistics` is either a mapping ``{(outcomes, inputs): probability}``
        (None in both tuples for a party left out, as in `probability`), fixing
        just those probabilities; or a whole behaviour as a full-probability
        array, fixing every Collins-Gisin moment. A whole behaviour must be
        normalised and no-signalling within `tolerance` (otherwise no quantum
        model has it and the marginals it implies are ambiguous)."""
        np = _numpy()
        if hasattr(statistics, "items"):
            return [self.probability(outcomes, inputs) == float(value)
                    for (outcomes, inputs), value in statistics.items()]
        behaviour = self._behaviour(np, statistics)
        n = len(self._labels)
        self._check_no_signalling(np, behaviour, tolerance)
        factors = [self._cg_to_fp_factor(np, k) for k in range(n)]
        letters = iter(string.ascii_letters)
        cg_axes = [next(letters) for _ in range(n)]
        outcome_axes = [next(letters) for _ in range(n)]
        input_axes = [next(letters) for _ in range(n)]
        subscripts = ",".join(
            ["".join(outcome_axes + input_axes)] + [c + a + x for c, a, x in zip(cg_axes, outcome_axes, input_axes)]
        )
        moments = np.einsum(subscripts + "->" + "".join(cg_axes), behaviour, *factors)
        flat = [[self._identity] + [op for measurement in party for op in measurement]
                for party in self._operators]
        constraints = []
        for index in itertools.product(*(range(s) for s in self.cg_shape)):
            if not any(index):
                continue  # the normalisation <I> = 1 is already there
            monomial = self._identity
            for k, i in enumerate(index):
                if i:
                    monomial = monomial * flat[k][i]
            constraints.append(1.0 * monomial == float(moments[index]))
        return constraints

    def _check_no_signalling(self, np, behaviour, tolerance):
        n = len(self._labels)
        if np.any(behaviour < -tolerance):
            raise ValueError("the behaviour has negative probabilities")
        for inputs in itertools.product(*(range(len(c)) for c in self._outcomes)):
            total = behaviour[(Ellipsis,) + inputs].sum()
            if abs(total - 1.0) > tolerance:
                raise ValueError(f"the probabilities at inputs {inputs} sum to {total}, not 1")
        # A subset's marginal must not depend on the inputs of the others.
        for k in range(n):
            marginal = behaviour.sum(axis=k)  # party k's outcomes summed out
            # axis n - 1 + k of `marginal` is party k's input
            spread = marginal.max(axis=n - 1 + k) - marginal.min(axis=n - 1 + k)
            if np.any(np.abs(spread) > tolerance):
                raise ValueError(
                    f"the behaviour is signalling: the marginals of the others depend on the input of party "
                    f"{self._labels[k]} (by up to {float(np.abs(spread).max()):.3g})"
                )

    # -- relaxations ------------------------------------------------------

    def _objective_polynomial(self, objective, form):
        if isinstance(objective, _ALGEBRA_TYPES):
            if form is not None:
                raise ValueError("form= describes a table; the objective given is already a polynomial")
            return objective
        return self.objective(objective, form=form)

    def relaxation(self, objective, level, *, form=None, operator_constraints=None, moment_constraints=None,
                   normalization_constraints=None, substitutions=None, **options):
        """The moment relaxation of a Bell expression at `level` (an int, an NPA
        string over the party labels such as ``"1+AB"``, or a list of generating
        monomials), built by `kalvorin.problems.build_relaxation` with the
        scenario's rules. `objective` is a table (see `form`) or a polynomial of
        the projectors; `substitutions` adds rules to the scenario's; the other
        keywords go to `build_relaxation` as they are."""
        from kalvorin.problems import build_relaxation

        rules = self.substitutions
        if substitutions:
            rules.update(substitutions)
        return build_relaxation(
            self.variables, level, self._objective_polynomial(objective, form), substitutions=rules,
            operator_constraints=operator_constraints, moment_constraints=moment_constraints,
            normalization_constraints=normalization_constraints, **options,
        )

    def bounds(self, table, level, *, form=None, sense="maximize", solver="auto", allow_inaccurate=False,
               **solver_options) -> Bounds:
        """Solve the relaxation of a Bell expression at `level` and compute its
        local bound: the quantum and classical values side by side, as `Bounds`.
        `table` must be a table (the local bound needs one). Raises
        `kalvorin.sdp.SolverError` unless the solve ends "optimal" (the
        package's residuals certify the value); ``allow_inaccurate=True``
        accepts "optimal_inaccurate" too, whose value the residuals do not
        certify (`solve` has warned about it, and ``bounds.result.status``
        tells)."""
        from kalvorin.sdp import solve

        if sense not in ("maximize", "minimize"):
            raise ValueError(f"sense must be 'maximize' or 'minimize', not {sense!r}")
        local = self.local_bound(table, form=form, sense=sense)
        relaxation = self.relaxation(table, level, form=form)
        result = solve(relaxation, sense=sense, solver=solver, **solver_options)
        result.raise_for_status(allow_inaccurate=allow_inaccurate)
        return Bounds(
            quantum=float(result.value), local=local, level=level,
            matrix_size=relaxation.moment_matrices[self._moment_matrix_id].size, sense=sense, result=result,
        )
