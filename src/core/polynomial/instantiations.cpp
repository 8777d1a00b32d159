// Compiles every public algebra template once for the four polynomial kinds,
// so that a header change that breaks one of them fails in the core build.
#include "polynomial/polynomial.hpp"
#include "polynomial/products.hpp"
#include "relaxation/constraint.hpp"
#include "rewriting/rewriting.hpp"

namespace kalvorin {

// Explicitly instantiating a class template compiles all of its defined non-template member
// functions, including any that no other code calls.
template class Polynomial<CommutativeMonomial, Real>;
template class Polynomial<CommutativeMonomial, Complex>;
template class Polynomial<NonCommutativeMonomial, Real>;
template class Polynomial<NonCommutativeMonomial, Complex>;

// These are the same four monomial and coefficient pairs as above, so each constraint member is
// compiled against the polynomial kind it holds.
template struct Constraint<CommutativeMonomial, Real>;
template struct Constraint<CommutativeMonomial, Complex>;
template struct Constraint<NonCommutativeMonomial, Real>;
template struct Constraint<NonCommutativeMonomial, Complex>;

namespace {

// Instantiates the free function templates of one polynomial kind.
template <Commutativity K, Coefficient C>
[[maybe_unused]] void instantiate_free_functions() {
    using M = Monomial<K>;
    using P = Polynomial<M, C>;
    using Op = Operator<K>;
    // Default values are enough because the calls below only have to resolve and type-check, and
    // nothing depends on what they return.
    P p;
    M m;
    Op x;
    (void)add(p, p);
    (void)add(x, m);
    (void)add(p, x);
    (void)subtract(m, p);
    (void)(p + p);
    (void)(p - p);
    (void)(-p);
    (void)add_scalar(p, C{1.0});
    (void)subtract_scalar(p, C{1.0});
    (void)multiply_scalar(p, C{2.0});
    (void)scale(m, C{2.0});
    (void)multiply(p, m);
    (void)multiply(p, x);
    (void)multiply(x, p);
    (void)multiply(m, p);
    (void)multiply(p, p);
    (void)power(p, 3);
    (void)rewrite(p, RuleSet<K>(), RewritingStrategy::Greedy);
    (void)into_polynomial_diff(Constraint<M, C>{p, C{}, ConstraintKind::equality});
    (void)into_poly_scalar_tuple(Constraint<M, C>{p, C{}, ConstraintKind::inequality});
    (void)Constraint<M, C>{p, C{}, ConstraintKind::equality}.text();
    (void)to_complex(p);
    (void)to_complex(Constraint<M, Real>{});
    (void)add(p, Polynomial<M, Complex>{});
    (void)add_scalar(Polynomial<M, Real>{}, Complex{});
    (void)multiply_scalar(Polynomial<M, Real>{}, Complex{});
}

// Nothing in this file calls this function. Naming each specialisation in its body is still enough
// to make the compiler instantiate it, and the anonymous namespace keeps the symbols local.
[[maybe_unused]] void instantiate_all() {
    // Two commutativities times Real and Complex give the same four kinds as the class
    // instantiations.
    instantiate_free_functions<Commutativity::commutative, Real>();
    instantiate_free_functions<Commutativity::commutative, Complex>();
    instantiate_free_functions<Commutativity::noncommutative, Real>();
    instantiate_free_functions<Commutativity::noncommutative, Complex>();
}

}  // namespace

}  // namespace kalvorin
