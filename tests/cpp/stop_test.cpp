// Cooperative stops: the per-thread hook, the countdown, the interruptible sort, and builds and products that stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "polynomial/products.hpp"
#include "relaxation/builder.hpp"
#include "support/stop.hpp"
#include "test_support.hpp"

namespace kalvorin {
namespace {

using testing::nc;
using NM = NonCommutativeMonomial;
constexpr auto NC = Commutativity::noncommutative;

// Answers stop from its `after`-th consultation on, and counts them.
class CountingHook final : public StopHook {
public:
    explicit CountingHook(std::size_t after) : after_(after) {}
    // The counter rises on every call, and the answer is true from the `after`-th call on. An
    // `after` of 0 or 1 stops at the first call.
    bool stop_requested() override { return ++asked_ >= after_; }
    std::size_t asked() const { return asked_; }

private:
    std::size_t after_;
    std::size_t asked_ = 0;
};

TEST(Support_Stop, WithoutAHookNothingStops) {
    // With no hook installed, even a stride of 1 never reports a stop.
    StopCheck stop(1);
    for (int i = 0; i < 10000; ++i) ASSERT_FALSE(stop());
    EXPECT_FALSE(stop.now());
}

// With stride 10 the hook is asked on calls 10, 20 and 30. It answers true at its third
// consultation, so 29 calls return false.
TEST(Support_Stop, TheHookIsAskedOncePerStrideAndStaysStopped) {
    CountingHook hook(3);
    StopHookScope scope(&hook);
    StopCheck stop(10);
    int steps = 0;
    while (!stop()) ++steps;
    EXPECT_EQ(hook.asked(), 3u);
    EXPECT_EQ(steps, 29);  // asked at steps 10, 20 and 30
    // Once stopped, the check keeps reporting a stop.
    EXPECT_TRUE(stop());
    EXPECT_TRUE(stop.stopped());
}

// Each scope puts back the hook that was current when it opened, down to none.
TEST(Support_Stop, ScopesNestAndRestore) {
    CountingHook outer(100);
    CountingHook inner(100);
    EXPECT_EQ(current_stop_hook(), nullptr);
    {
        StopHookScope a(&outer);
        {
            StopHookScope b(&inner);
            EXPECT_EQ(current_stop_hook(), &inner);
        }
        EXPECT_EQ(current_stop_hook(), &outer);
    }
    EXPECT_EQ(current_stop_hook(), nullptr);
}

TEST(Support_Stop, SortWithStopsSortsLikeStdSort) {
    std::mt19937 random(7);
    // The sizes include empty and single-element inputs as well as large ones. Values below 5000
    // force many equal keys.
    for (std::size_t n : {0u, 1u, 1000u, 40000u, 200000u}) {
        std::vector<std::uint32_t> values(n);
        for (auto& v : values) v = random() % 5000;  // many ties
        auto expected = values;
        std::sort(expected.begin(), expected.end());
        StopCheck stop;
        ASSERT_TRUE(sort_with_stops(values.begin(), values.end(), std::less<>(), stop));
        EXPECT_EQ(values, expected) << n;
    }
}

TEST(Support_Stop, SortWithStopsEndsOnRequest) {
    std::vector<std::uint32_t> values(200000);
    // A strictly descending input guarantees real work. The hook stops the sort at its second
    // consultation, and the result is false.
    std::iota(values.rbegin(), values.rend(), 0u);
    CountingHook hook(2);
    StopHookScope scope(&hook);
    StopCheck stop(1);
    EXPECT_FALSE(sort_with_stops(values.begin(), values.end(), std::less<>(), stop));
    EXPECT_EQ(hook.asked(), 2u);
}

// Three projectors per party. Each rule B_j A_i -> A_i B_j moves every B to the right of every A.
RelaxationProblem<NC, Real> commuting_projectors(RelaxationLevel level) {
    RelaxationProblem<NC, Real> problem;
    problem.level = level;
    std::vector<NonCommutativeOperator> a, b;
    for (std::uint8_t i = 0; i < 3; ++i) {
        a.push_back(nc('A', i, {.projector = true}));
        b.push_back(nc('B', i, {.projector = true}));
    }
    for (auto x : a) problem.variables.push_back(x);
    for (auto y : b) problem.variables.push_back(y);
    for (auto x : a) {
        for (auto y : b) problem.substitutions.insert_or_assign(testing::word({y, x}), testing::word({x, y}));
    }
    return problem;
}

// A stop at any consultation ends the build with the stop text, whichever
// phase it falls in (generating set, walk, layout, sort).
TEST(Relaxation_Builder, StopsWhenAsked) {
    // How often a full build consults the hook.
    CountingHook never(~std::size_t{0});
    {
        StopHookScope scope(&never);
        ASSERT_TRUE((build_relaxation<NC, Real>(commuting_projectors(4), RewritingStrategy::Greedy)));
    }
    // The total number of consultations in one full build is measured first, through a hook that
    // never stops.
    const std::size_t consultations = never.asked();
    ASSERT_GT(consultations, 10u);
    // The stop falls at the first consultation, a third of the way through, the last but one, and
    // the last. Each case must fail with the stop text after exactly `after` consultations.
    for (std::size_t after : {std::size_t{1}, consultations / 3, consultations - 1, consultations}) {
        CountingHook hook(after);
        StopHookScope scope(&hook);
        auto built = build_relaxation<NC, Real>(commuting_projectors(4), RewritingStrategy::Greedy);
        ASSERT_FALSE(built) << after;
        EXPECT_EQ(built.error(), stopped_message);
        EXPECT_EQ(hook.asked(), after);
    }
}

TEST(Polynomial_Products, ALongProductStopsWhenAsked) {
    std::vector<Term<NM, Real>> terms;
    // 200 distinct self-adjoint operators make p·p a product of 40000 term pairs, long enough to
    // reach the hook's fifth consultation.
    for (std::uint8_t i = 0; i < 200; ++i) terms.push_back({NM(nc('x', i, {.self_adjoint = true})), 1.0});
    const auto p = Polynomial<NM, Real>::from_terms(std::move(terms));
    CountingHook hook(5);
    StopHookScope scope(&hook);
    auto product = multiply(p, p);
    ASSERT_FALSE(product);
    EXPECT_EQ(product.error(), stopped_message);
}

}  // namespace
}  // namespace kalvorin
