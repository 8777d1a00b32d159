// SmallVector: inline storage, growth, copies and moves.
#include <gtest/gtest.h>

#include <vector>

#include "support/small_vector.hpp"

namespace kalvorin {
namespace {

using Vec = SmallVector<int, 3>;

// Copying into std::vector lets the checks compare and print with the standard container's
// equality and formatting.
std::vector<int> as_vector(const Vec& v) { return {v.begin(), v.end()}; }

// Three elements fill the inline capacity, and a fourth element raises the capacity above 3.
TEST(Support_SmallVector, StaysInlineUpToItsCapacityThenGrows) {
    Vec v{1, 2, 3};
    EXPECT_EQ(v.capacity(), 3u);
    v.push_back(4);
    EXPECT_GT(v.capacity(), 3u);
    const std::vector<int> more{5, 6, 7, 8, 9};
    v.append(more.data(), more.data() + more.size());
    EXPECT_EQ(as_vector(v), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Support_SmallVector, CopiesAndMovesKeepTheElementsInBothStorages) {
    // Two values fit inline and five do not, so every copy and move below is exercised on both
    // storages.
    for (const std::vector<int>& values : {std::vector<int>{7, 8}, std::vector<int>{1, 2, 3, 4, 5}}) {
        Vec original(values.data(), values.data() + values.size());
        Vec copy = original;
        EXPECT_EQ(as_vector(copy), values);
        Vec moved = std::move(copy);
        EXPECT_EQ(as_vector(moved), values);
        // The moved-from vector is required to be empty.
        EXPECT_TRUE(copy.empty());
        Vec assigned{9};
        assigned = moved;
        EXPECT_EQ(as_vector(assigned), values);
        Vec move_assigned{1, 2, 3, 4, 5, 6};
        move_assigned = std::move(assigned);
        EXPECT_EQ(as_vector(move_assigned), values);
        std::swap(original, move_assigned);
        EXPECT_EQ(as_vector(original), values);
        // The moved-from vector is usable again.
        copy.push_back(42);
        EXPECT_EQ(as_vector(copy), std::vector<int>{42});
    }
}

TEST(Support_SmallVector, InsertEraseAndTruncateShiftTheTail) {
    Vec v{1, 3};
    v.insert(v.begin() + 1, 2);
    v.insert(v.end(), 4);
    EXPECT_EQ(as_vector(v), (std::vector<int>{1, 2, 3, 4}));
    v.erase(v.begin());
    EXPECT_EQ(as_vector(v), (std::vector<int>{2, 3, 4}));
    // truncate(1) keeps only the first element.
    v.truncate(1);
    EXPECT_EQ(as_vector(v), std::vector<int>{2});
}

TEST(Support_SmallVector, ComparesLexicographically) {
    // A proper prefix orders first. At the first differing element, 2 < 3 decides before any
    // length comparison.
    EXPECT_LT((Vec{1, 2}), (Vec{1, 2, 0}));
    EXPECT_LT((Vec{1, 2, 9, 9}), (Vec{1, 3}));
    EXPECT_EQ((Vec{1, 2, 3, 4}), (Vec{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kalvorin
