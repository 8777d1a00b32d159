// Relaxation objects: the Python view of a finished relaxation.
#include "relaxation_input.hpp"

namespace kalvorin::py {

template <Commutativity K, Coefficient C>
Ref build_relaxation(RelaxationInput<K, C>&&) {
    raise(PyExc_NotImplementedError, "The relaxation builder is not available in this build yet.");
}

template Ref build_relaxation(RelaxationInput<Commutativity::commutative, Real>&&);
template Ref build_relaxation(RelaxationInput<Commutativity::commutative, Complex>&&);
template Ref build_relaxation(RelaxationInput<Commutativity::noncommutative, Real>&&);
template Ref build_relaxation(RelaxationInput<Commutativity::noncommutative, Complex>&&);

}  // namespace kalvorin::py
