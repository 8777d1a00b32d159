// MomentMatrixCore: the four instantiations, compiled once.
#include "relaxation/moment_matrix.hpp"

namespace kalvorin {

template class MomentMatrixCore<CommutativeMonomial, Real>;
template class MomentMatrixCore<CommutativeMonomial, Complex>;
template class MomentMatrixCore<NonCommutativeMonomial, Real>;
template class MomentMatrixCore<NonCommutativeMonomial, Complex>;

}  // namespace kalvorin
