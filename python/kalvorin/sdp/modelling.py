"""A relaxation as a cvxpy problem, for users who add their own variables
and constraints, or want a solver that cvxpy reaches (MOSEK among them).

cvxpy (Apache-2.0) is an optional extra: ``pip install cvxpy``.
"""

from __future__ import annotations

from collections.abc import Mapping

from kalvorin.sdp._common import SolverNotInstalledError, _numpy, _sparse
from kalvorin.sdp.assembly import _check_sense, _rows_matrix, _split, _term_arrays, _Terms, to_conic

__all__ = ["to_cvxpy", "MomentExpressions"]


def _cvxpy():
    try:
        import cvxpy
    except ImportError as exc:
        raise SolverNotInstalledError(
            "to_cvxpy needs the Python package 'cvxpy', not installed; install it: "
            "pip install cvxpy (the cvxpy extra; from a source checkout: pip install '.[cvxpy]')"
        ) from exc
    return cvxpy


class MomentExpressions(Mapping):
    """The moments of a relaxation as cvxpy expressions.

    `self[m]` is the expression of the canonical monomial m's moment: an
    entry of the vector variable `variable` for a real moment, ``re + 1j *
    im`` of two entries for a non-real one. `moment`, `expectation` and
    `moment_matrix` give the moment of any monomial, the value of a
    polynomial of moments and a whole moment matrix as expressions.
    Iteration yields the canonical monomials in variable order; lookups
    compare monomials as the moment matrices do (never by `==`, which builds
    a constraint)."""

    def __init__(self, relaxation, problem, variable):
        self.relaxation = relaxation
        self.problem = problem  # the ConicProblem behind the cvxpy problem
        self.variable = variable

    def _expression(self, k):
        variables = self.problem._variables
        re, im = int(variables.re[k]), int(variables.im[k])
        if im >= 0:
            return self.variable[re] + 1j * self.variable[im]
        if variables.real[k]:
            return self.variable[re]
        # A non-real moment of a program with real data: its imaginary part is 0.
        return self.variable[re] + 0j

    def __getitem__(self, monomial):
        (k,) = self.problem._variables.locate(_numpy(), [monomial]).tolist()
        if k < 0:
            raise KeyError(f"{monomial} is not a canonical monomial of the relaxation")
        return self._expression(k)

    def __iter__(self):
        return (m for keyset in self.problem._variables.keysets.values() for m in keyset.monomials)

    def __len__(self):
        return self.problem._variables.total

    def _rewrite(self, value):
        rewrite = getattr(self.relaxation, "rewrite", None)
        return value if rewrite is None else rewrite(value)

    def moment(self, monomial):
        """The moment of any monomial or operator of the relaxation: rewritten
        with its substitutions and read through its canonical monomial,
        conjugated where it is the adjoint of a non-real one."""
        cp = _cvxpy()
        monomial = self._rewrite(monomial)
        index = monomial.moment_matrix_id
        matrices = self.problem._moment_matrices
        if index not in matrices:
            raise KeyError(f"the relaxation has no moment matrix of index {index} (monomial {monomial})")
        canonical, through_adjoint, is_real = matrices[index].get_canonical(monomial)
        expression = self[canonical]
        if through_adjoint and not is_real and expression.is_complex():
            expression = cp.conj(expression)
        return expression

    def expectation(self, polynomial):
        """The value of a polynomial of moments as an affine expression
        (complex in a complex-valued relaxation)."""
        polynomial = self._rewrite(polynomial)
        if not hasattr(polynomial, "as_dict"):
            return self.moment(polynomial)
        np = _numpy()
        terms = _Terms()
        real, imag = _split(self.relaxation, polynomial, f"the polynomial {polynomial}")
        terms.add(terms.new_row(str(polynomial)), 0, real)
        terms.add(terms.new_row(str(polynomial)), 1, imag)
        variables = self.problem._variables
        t = _term_arrays(np, terms, variables, variables.real)
        rows = _rows_matrix(np, _sparse(), t, variables, 2)
        real_part = (rows[0] @ self.variable)[0]
        if self.relaxation.is_real:
            return real_part
        return real_part + 1j * (rows[1] @ self.variable)[0]

    def moment_matrix(self, index=0):
        """The moment matrix of an index as an expression (Hermitian in a
        complex-valued relaxation, real symmetric otherwise)."""
        cp = _cvxpy()
        for matrix in self.problem._matrices:
            if matrix.kind == "moment" and matrix.index == index:
                return _matrix_expression(cp, _sparse(), matrix, self.variable, self.problem.num_variables)
        raise KeyError(f"the relaxation has no moment matrix of index {index}")


def _affine(sp, rows, cols, columns, values, size, nvars):
    return sp.csr_matrix((values, (rows * size + cols, columns)), shape=(size * size, nvars))


def _matrix_expression(cp, sp, matrix, x, nvars):
    n = matrix.size
    values = matrix.values
    real = cp.reshape(_affine(sp, matrix.rows, matrix.cols, matrix.columns, values.real, n, nvars) @ x, (n, n), order="C")
    if values.dtype.kind != "c" or not values.imag.any():
        return real
    imag = _affine(sp, matrix.rows, matrix.cols, matrix.columns, values.imag, n, nvars) @ x
    return real + 1j * cp.reshape(imag, (n, n), order="C")


def to_cvxpy(relaxation, sense="minimize", *, keep_imaginary=True):
    """The relaxation as a cvxpy problem: returns ``(problem, moments)``.

    `problem` is a `cvxpy.Problem` over one real vector variable
    (`moments.variable`, the columns of `to_conic`'s program) whose value is
    the relaxation's objective in the requested `sense`; `moments` is a
    `MomentExpressions`, the map from canonical monomial to its cvxpy
    expression. Add variables and constraints, then solve with any solver
    cvxpy offers::

        problem, moments = to_cvxpy(relaxation, "maximize")
        extended = cvxpy.Problem(problem.objective, problem.constraints + [moments[A0 * B0] >= 0.5])
        extended.solve(solver=cvxpy.CLARABEL)

    Each semidefinite block is one PSD constraint on an affine expression of
    the variable (no matrix variables and no linking equalities, which keeps
    the problem as small as `to_conic`'s); a Hermitian block enters through
    its real embedding, which every solver accepts.

    `keep_imaginary` (default True) keeps the imaginary parts of non-real
    moments as variables even when all the relaxation's data are real
    (`to_conic` drops them then, see `ConicProblem.real_data`): constraints
    you add may have complex data, for which that reduction does not hold.
    Pass False for the smaller real program when your additions are real
    too."""
    _check_sense(sense)
    cp = _cvxpy()
    np = _numpy()
    sp = _sparse()
    conic = to_conic(relaxation, sense=sense, keep_imaginary=keep_imaginary)
    nvars = conic.num_variables
    x = cp.Variable(nvars, name="moments")
    constraints = []
    if conic.infeasible:
        # A constraint whose moments all cancelled but whose right-hand side
        # does not: cvxpy reports the problem infeasible, as solve does.
        constraints.append(cp.Constant(0.0) == 1.0)
    if conic.A_eq.shape[0]:
        constraints.append(conic.A_eq @ x == conic.b_eq)
    if conic.A_ineq.shape[0]:
        constraints.append(conic.A_ineq @ x >= conic.b_ineq)
    for block in conic.psd:
        n = block.size
        M = cp.reshape(_affine(sp, block.rows, block.cols, block.columns, block.values, n, nvars) @ x, (n, n), order="C")
        constraints.append(M >> 0)
    objective = conic.objective_sign * (np.asarray(conic.c) @ x)
    goal = cp.Minimize(objective) if sense == "minimize" else cp.Maximize(objective)
    return cp.Problem(goal, constraints), MomentExpressions(relaxation, conic, x)
