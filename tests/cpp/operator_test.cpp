// Operator: order, hash, adjoint and text.
#include <gtest/gtest.h>

#include "operator/operator.hpp"

namespace kalvorin {
namespace {

TEST(Operator_Operator, Placeholder) { SUCCEED(); }

}  // namespace
}  // namespace kalvorin
